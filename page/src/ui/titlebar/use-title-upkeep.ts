// Keeps the document title and the host window's title (the one the taskbar shows) equal to the
// language's title. The host is told at most once per burst of changes: a start-up and a few
// quick language switches end in one call.
import { useEffect } from "react";
import { mainWindow } from "../../host";
import type { LocaleTable } from "../../locales/types";

/** How long the title must stay unchanged before the host is told. */
export const TITLE_SETTLE_MS = 1000;

export interface DebouncedSetter {
  /** Replaces the pending value and restarts the wait; values that are not text are ignored. */
  push(value: unknown): void;
  /** Drops the pending value, if any. */
  cancel(): void;
}

/** Calls `send` with the newest pushed text once `waitMs` have passed without a newer one. */
export function debouncedSetter(send: (text: string) => void, waitMs: number): DebouncedSetter {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  return {
    push(value) {
      if (typeof value !== "string") return;
      cancel();
      timer = setTimeout(() => {
        timer = undefined;
        send(value);
      }, waitMs);
    },
    cancel,
  };
}

function sendTitle(text: string): void {
  mainWindow.setTitle(text).catch((err: unknown) => {
    console.error("setting the window title failed:", err);
  });
}

/**
 * Sets the document title from `locale` (leaving it alone until a table has loaded) and passes
 * every change of the document title on to the host window, debounced. On each mount the
 * current title is handed over once, so the host learns it again after the page was hidden.
 */
export function useTitleUpkeep(locale: LocaleTable | undefined): void {
  const title = locale?.Title;
  useEffect(() => {
    if (typeof title === "string") document.title = title;
  }, [title]);

  // Declared after the effect above, so on a mount it sees the title that effect set.
  useEffect(() => {
    const setter = debouncedSetter(sendTitle, TITLE_SETTLE_MS);
    let lastSeen = document.title;
    setter.push(lastSeen);

    // Watching the whole head rather than one <title> element also catches a title element that
    // is replaced or added later; anything else that changes there is filtered by the comparison.
    const observer = new MutationObserver(() => {
      const now = document.title;
      if (now === lastSeen) return;
      lastSeen = now;
      setter.push(now);
    });
    observer.observe(document.head, { childList: true, characterData: true, subtree: true });
    return () => {
      observer.disconnect();
      setter.cancel();
    };
  }, []);
}
