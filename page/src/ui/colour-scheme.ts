import { useSyncExternalStore } from "react";

export type ColourScheme = "light" | "dark";

// On Linux the shell keeps WebKit's preference in step with the desktop setting, so this query
// changes whenever the desktop's mode does, whoever switched it.
const LIGHT_QUERY = "(prefers-color-scheme: light)";

function subscribe(onChange: () => void): () => void {
  const query = window.matchMedia(LIGHT_QUERY);
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

function current(): ColourScheme {
  return window.matchMedia(LIGHT_QUERY).matches ? "light" : "dark";
}

/** The colour scheme the webview reports, kept up to date. */
export function useColourScheme(): ColourScheme {
  return useSyncExternalStore(subscribe, current);
}
