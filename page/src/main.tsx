import "./first-script";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { loadMessages, pickLocale } from "./i18n";
import { AppDataStore, startDefaults } from "./scheduling/settings-store";
import { Root } from "./ui/Root";
import "./index.css";

async function start(): Promise<void> {
  // The defaults hold the host's answers (Windows 11, start with the session), so they are
  // built, and the stored record laid over them, before anything is drawn.
  const store = new AppDataStore(await startDefaults());
  const locale = pickLocale(navigator.language);
  const messages = await loadMessages(locale);
  // The lang attribute also picks the right CJK glyph forms for Japanese and the two Chineses.
  document.documentElement.lang = locale;
  document.title = messages.Title;

  const container = document.getElementById("root");
  if (!container) throw new Error("the page has no #root element");
  createRoot(container).render(
    <StrictMode>
      <Root store={store} messages={messages} />
    </StrictMode>,
  );
}

start().catch((err: unknown) => {
  console.error("the page failed to start:", err);
});
