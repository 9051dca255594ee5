// The tray menu's captions and the icon's tooltip, in the page's language, with the day-time
// range and the mode the "switch" item would change to.

import { useEffect } from "react";
import { rememberSwitchCaptions, updateTrayMenuItemTitle, type TrayCaptions } from "../host";
import type { LocaleTable } from "../locales/types";

/**
 * One end of the range as the tooltip shows it. The record may hold anything where the range
 * belongs; what is not a text shows as nothing, so the host (which refuses non-text captions)
 * always gets a tooltip.
 */
function rangeEnd(times: unknown, index: 0 | 1): string {
  if (!Array.isArray(times)) return "";
  const value: unknown = times[index];
  return typeof value === "string" ? value : "";
}

/** `themeDack` is true while the desktop is dark, so the "switch" item offers light. */
export function trayCaptions(
  locale: LocaleTable,
  times: unknown,
  themeDack: boolean,
): TrayCaptions {
  return {
    quit: locale.quit,
    show: locale.show,
    tooltip: `${locale.Title} - App \n${locale.Time}: ${rangeEnd(times, 0)} - ${rangeEnd(times, 1)}`,
    // No separator: the texts that need a space carry it themselves.
    switch: locale.switch + (themeDack ? locale.light : locale.dark),
  };
}

/**
 * Sends the captions once a table is loaded and again on every change of the table, of the
 * range or of the mode. `timesRevision` counts updates that supplied `times`, so a range stored
 * again with equal entries is sent again too.
 */
export function useTrayCaptions(
  locale: LocaleTable | undefined,
  times: unknown,
  timesRevision: number,
  themeDack: boolean,
): void {
  useEffect(() => {
    if (!locale) return;
    updateTrayMenuItemTitle(trayCaptions(locale, times, themeDack)).catch((err: unknown) => {
      console.error("Failed to update the tray menu:", err);
    });
  }, [locale, times, timesRevision, themeDack]);
  // The "switch" caption of either mode, for the host to put up while the page sleeps, when the
  // mode changes without it.
  useEffect(() => {
    if (!locale) return;
    rememberSwitchCaptions(
      trayCaptions(locale, times, false).switch,
      trayCaptions(locale, times, true).switch,
    ).catch((err: unknown) => console.error("could not give the host the tray's captions:", err));
    // The switch captions depend on the texts only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [locale]);
}
