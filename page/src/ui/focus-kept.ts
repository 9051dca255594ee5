import { useEffect, type RefObject } from "react";
import { FOCUSABLE } from "./names-key";

/**
 * Keeps the keyboard focus across the times the view is not drawn. While the window is hidden or
 * minimized the view is removed, and the focus with it; when it is built again the focus would
 * be nowhere, and a screen reader would be left on the web view itself. `memory` (kept by the
 * root view, which outlives the view) holds the place of the control focused last among the
 * focusable elements; once the view is drawn again with its texts (`drawn`) that control has the
 * focus again, unless something else took it meanwhile.
 */
export function useFocusKept(memory: RefObject<number | null>, drawn: boolean) {
  useEffect(() => {
    const remember = (event: FocusEvent) => {
      const index = [...document.querySelectorAll(FOCUSABLE)].findIndex(
        (el) => el === event.target,
      );
      if (index >= 0) memory.current = index;
    };
    document.addEventListener("focusin", remember);
    return () => document.removeEventListener("focusin", remember);
  }, [memory]);
  useEffect(() => {
    if (!drawn || memory.current === null) return;
    const focused = document.activeElement;
    if (focused !== null && focused !== document.body) return;
    document.querySelectorAll<HTMLElement>(FOCUSABLE)[memory.current]?.focus();
  }, [drawn, memory]);
}
