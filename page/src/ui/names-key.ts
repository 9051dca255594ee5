import { useLayoutEffect, useRef, useState } from "react";

/** What can hold the keyboard focus, in document order. */
export const FOCUSABLE = "button, input, a[href], [tabindex]";

/**
 * A key that changes with the language's table, and the focus carried over when it does. The web
 * engine tells assistive technology nothing when a control's text changes, so a screen reader
 * would go on with the names it read in the language before; controls built anew are read
 * afresh. Whatever had the focus before is focused again once they are built, found by its place
 * among the focusable elements, which a change of language does not move.
 */
export function useNamesKey(locale: unknown): number {
  const [key, setKey] = useState(0);
  const seen = useRef(locale);
  const refocus = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (seen.current === locale) return;
    const first = seen.current === undefined;
    seen.current = locale;
    // Before the first table no control had a name to keep.
    if (first) return;
    const focused = document.activeElement;
    const index = [...document.querySelectorAll(FOCUSABLE)].findIndex((el) => el === focused);
    refocus.current = index >= 0 ? index : null;
    setKey((k) => k + 1);
  }, [locale]);
  useLayoutEffect(() => {
    const index = refocus.current;
    refocus.current = null;
    if (index === null) return;
    const focused = document.activeElement;
    if (focused !== null && focused !== document.body) return;
    document.querySelectorAll<HTMLElement>(FOCUSABLE)[index]?.focus();
  }, [key]);
  return key;
}
