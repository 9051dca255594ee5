// Page-wide guards: a settings window is not a browser tab, so the reload keys do nothing and
// the webview's context menu opens only where it helps (cut, copy and paste in a text box).

/** F5 and Ctrl+r reload the page; nothing else is held back ("R" with Shift or Caps Lock is not). */
export function isReloadKey(event: Pick<KeyboardEvent, "key" | "ctrlKey">): boolean {
  return event.key === "F5" || (event.ctrlKey && event.key === "r");
}

/** The context menu is left to enabled input elements only. */
export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element) || target.tagName.toLowerCase() !== "input") return false;
  return !(target as HTMLInputElement).disabled;
}

/** Installs both guards on `target`; returns a function that removes them. */
export function installGuards(target: Window = window): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (isReloadKey(event)) event.preventDefault();
  };
  const onContextMenu = (event: MouseEvent) => {
    if (!allowsContextMenu(event.target)) event.preventDefault();
  };
  target.addEventListener("keydown", onKey);
  target.addEventListener("contextmenu", onContextMenu);
  return () => {
    target.removeEventListener("keydown", onKey);
    target.removeEventListener("contextmenu", onContextMenu);
  };
}
