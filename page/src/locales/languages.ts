// The languages the page has texts for, in the order the language menu lists them.

import type { LocaleTable } from "./types";

// `tag` is the language as the document's `lang` names it, so that a screen reader picks the
// right voice and the engine the right fonts.
export const LANGUAGES = [
  { key: "zh_CN", label: "简体中文", tag: "zh-CN" },
  { key: "zh_HK", label: "繁体中文", tag: "zh-HK" },
  { key: "en_US", label: "English", tag: "en-US" },
  { key: "es_ES", label: "Español", tag: "es-ES" },
  { key: "ja_JP", label: "日本語", tag: "ja-JP" },
] as const;

export type LanguageKey = (typeof LANGUAGES)[number]["key"];

/** The language used when none is stored and for a stored key that has no table. */
export const FALLBACK_LANGUAGE: LanguageKey = "en_US";

export type LocaleLoader = () => Promise<LocaleTable>;
export type LocaleLoaders = Readonly<Record<LanguageKey, LocaleLoader>>;

// Each table is a chunk of its own, named after its file, and is fetched only when chosen.
export const LOCALE_LOADERS: LocaleLoaders = {
  zh_CN: () => import("./zh-CN").then((module) => module.default),
  zh_HK: () => import("./zh-HK").then((module) => module.default),
  en_US: () => import("./en-US").then((module) => module.default),
  es_ES: () => import("./es-ES").then((module) => module.default),
  ja_JP: () => import("./ja-JP").then((module) => module.default),
};

/**
 * The key of the stored language if the list has it. An empty or missing value means no choice
 * was stored yet and counts as English; anything else the list lacks (a system language such as
 * "de_DE", or whatever a damaged record holds) has no key.
 */
export function knownLanguage(language: unknown): LanguageKey | undefined {
  const wanted = language === "" || language == null ? FALLBACK_LANGUAGE : language;
  return LANGUAGES.find(({ key }) => key === wanted)?.key;
}

/** What the language button shows: the stored language's label, or nothing for an unknown key. */
export function languageLabel(language: unknown): string {
  const key = knownLanguage(language);
  return LANGUAGES.find((entry) => entry.key === key)?.label ?? "";
}

/** The document language of the stored language's texts: those of English for an unknown key. */
export function languageTag(language: unknown): string {
  const key = knownLanguage(language) ?? FALLBACK_LANGUAGE;
  return LANGUAGES.find((entry) => entry.key === key)!.tag;
}
