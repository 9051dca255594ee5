import type { Messages } from "../i18n";
import { useColourScheme } from "./colour-scheme";

export function App({ messages }: { messages: Messages }) {
  const scheme = useColourScheme();
  return (
    <main>
      <h1>{messages.Title}</h1>
      <p data-colour-scheme={scheme}>{scheme === "light" ? messages.Light : messages.Dark}</p>
    </main>
  );
}
