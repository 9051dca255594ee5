import type { Messages } from "../i18n";
import { setSystemTheme } from "../host";
import { useColourScheme } from "./colour-scheme";

// A bare page: the product name, the colour scheme the webview reports, and a way to switch it.
export function App({ messages }: { messages: Messages }) {
  const scheme = useColourScheme();
  const switchTo = (isLight: boolean) => {
    setSystemTheme(isLight).catch((err: unknown) => {
      console.error("set_system_theme failed:", err);
    });
  };
  return (
    <main>
      <h1>{messages.Title}</h1>
      <p data-colour-scheme={scheme}>{scheme === "light" ? messages.Light : messages.Dark}</p>
      <button type="button" data-mode="light" onClick={() => switchTo(true)}>
        {messages.Light}
      </button>
      <button type="button" data-mode="dark" onClick={() => switchTo(false)}>
        {messages.Dark}
      </button>
    </main>
  );
}
