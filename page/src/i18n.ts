// The page's texts live in src/locales/, one file per language. Each file becomes its own chunk
// and only the one the page needs is loaded.

export interface Messages {
  Title: string;
  Light: string;
  Dark: string;
}

export const LOCALES = ["en-US", "es-ES", "ja-JP", "zh-CN", "zh-HK"] as const;
export type Locale = (typeof LOCALES)[number];
export const DEFAULT_LOCALE: Locale = "en-US";

const loaders = import.meta.glob<Messages>(["./locales/??-??.ts"], { import: "default" });

/**
 * The locale for a BCP 47 tag such as navigator.language: a whole-tag match, ignoring case as the
 * tag syntax does, or English. "es-MX" is not Spanish (Spain): each text is written for one
 * region.
 */
export function pickLocale(language: string | undefined): Locale {
  const wanted = language?.toLowerCase();
  return LOCALES.find((locale) => locale.toLowerCase() === wanted) ?? DEFAULT_LOCALE;
}

export function loadMessages(locale: Locale): Promise<Messages> {
  const load = loaders[`./locales/${locale}.ts`];
  if (!load) return Promise.reject(new Error(`no texts for locale ${locale}`));
  return load();
}
