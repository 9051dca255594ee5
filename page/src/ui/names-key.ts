import { useLayoutEffect, useRef, useState } from "react";

/** What can hold the keyboard focus, in document order. */
export const FOCUSABLE = "button, input, a[href], [tabindex]";

/** The place of `element` among the focusable elements, or null for one that is not among them. */
export function focusPlace(element: EventTarget | null): number | null {
  const index = [...document.querySelectorAll(FOCUSABLE)].findIndex((el) => el === element);
  return index >= 0 ? index : null;
}

/** The focusable element at `place`, if there is one there now. */
export function atFocusPlace(place: number | null): HTMLElement | undefined {
  return place === null ? undefined : document.querySelectorAll<HTMLElement>(FOCUSABLE)[place];
}

/** Gives the focus back to the element at `place`, unless something of the page has it. */
export function refocusPlace(place: number | null) {
  const focused = document.activeElement;
  if (focused !== null && focused !== document.body) return;
  atFocusPlace(place)?.focus();
}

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
    refocus.current = focusPlace(document.activeElement);
    setKey((k) => k + 1);
  }, [locale]);
  useLayoutEffect(() => {
    const place = refocus.current;
    refocus.current = null;
    refocusPlace(place);
  }, [key]);
  return key;
}
