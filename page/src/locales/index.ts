// The page's texts: which table is current, and loading it when the stored language changes. The
// language menu that changes it (./language-menu) belongs to the settings view: it is drawn with
// the toolkit, which a hidden page does not load.

import { useEffect, useState } from "react";
import {
  FALLBACK_LANGUAGE,
  LOCALE_LOADERS,
  languageTag,
  tableFor,
  type LocaleLoaders,
} from "./languages";
import type { LocaleTable } from "./types";

export {
  FALLBACK_LANGUAGE,
  LANGUAGES,
  LOCALE_LOADERS,
  languageLabel,
  languageTag,
  tableFor,
} from "./languages";
export type { LanguageKey, LocaleLoader, LocaleLoaders } from "./languages";
export type { LocaleTable } from "./types";

export interface LocaleView {
  /** The table loaded last, or undefined until the first load has finished. */
  locale: LocaleTable | undefined;
}

/**
 * Loads the table of `language` at start and on every change of it; the table of the language
 * stored last becomes current, whatever order the loads finish in. A failed load leaves the
 * previous table in place. `loaders` is for tests.
 */
export function useLocale(language: string, loaders: LocaleLoaders = LOCALE_LOADERS): LocaleView {
  const [locale, setLocale] = useState<LocaleTable>();

  useEffect(() => {
    const key = tableFor(language) ?? FALLBACK_LANGUAGE;
    const load = loaders[key];
    console.log("loadLocale", load, language);
    // A load is not cancelled, but once the language has changed again its table is no longer
    // the stored language's: if it finished after the newer one, the page would show one
    // language while the record and the menu name another.
    let superseded = false;
    // Started through a promise so that a loader that throws at once is caught the same way.
    Promise.resolve()
      .then(load)
      .then(
        (table) => {
          if (superseded) return;
          setLocale(table);
          // The document speaks the language of the texts it shows, not the one stored: an
          // unknown key shows English.
          document.documentElement.lang = languageTag(key);
        },
        (err: unknown) => {
          console.error("Failed to load locale for " + String(language) + ":", err);
        },
      );
    return () => {
      superseded = true;
    };
  }, [language, loaders]);

  return { locale };
}
