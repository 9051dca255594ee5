import { useEffect, type RefObject } from "react";
import { FOCUSABLE, atFocusPlace, focusPlace, refocusPlace } from "./names-key";

/** Where the focus goes when nothing of the page had it: the first setting's control. */
const FIRST_CONTROL = `[data-row] :is(${FOCUSABLE})`;

/**
 * Takes the focus into the page as the window comes forward. The web engine tells assistive
 * technology of no focus when its window is activated: a screen reader would be left on the web
 * view itself, with no name ("grayed"), or say nothing of the control that has the focus. The
 * remembered control, else the first setting's (drawn with no ring), gets the focus; one that
 * has it already gets it anew, which the engine does tell, unless it is a field, which would
 * lose what the user had typed or selected in it.
 */
function takeFocusIn(memory: RefObject<number | null>) {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && focused !== document.body) {
    if (focused instanceof HTMLInputElement) return;
    // The ring stays as it was: shown after keys, not after the mouse.
    const ringed = focused.matches(":focus-visible");
    focused.blur();
    focused.focus({ focusVisible: ringed });
    return;
  }
  const remembered = atFocusPlace(memory.current);
  if (remembered) {
    remembered.focus();
    return;
  }
  // With no ring: the window looks as it did to someone who opened it with the mouse.
  document.querySelector<HTMLElement>(FIRST_CONTROL)?.focus({ focusVisible: false });
}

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
      const place = focusPlace(event.target);
      if (place !== null) memory.current = place;
    };
    // Moving the focus inside the page may tell the page again that its window has it.
    let taking = false;
    const comeForward = () => {
      if (taking) return;
      taking = true;
      try {
        takeFocusIn(memory);
      } finally {
        taking = false;
      }
    };
    document.addEventListener("focusin", remember);
    window.addEventListener("focus", comeForward);
    return () => {
      document.removeEventListener("focusin", remember);
      window.removeEventListener("focus", comeForward);
    };
  }, [memory]);
  useEffect(() => {
    if (drawn) refocusPlace(memory.current);
  }, [drawn, memory]);
}
