// The languages the page has texts for, in the order the language menu lists them.

import type { LocaleTable } from "./types";

// `tag` is the language as the document's `lang` names it, so that a screen reader picks the
// right voice and the engine the right fonts. Each label is the language's own name for itself.
export const LANGUAGES = [
  { key: "zh_CN", label: "简体中文", tag: "zh-CN" },
  { key: "zh_HK", label: "繁体中文", tag: "zh-HK" },
  { key: "en_US", label: "English", tag: "en-US" },
  { key: "es_ES", label: "Español", tag: "es-ES" },
  { key: "ja_JP", label: "日本語", tag: "ja-JP" },
  { key: "de_DE", label: "Deutsch", tag: "de-DE" },
  { key: "fr_FR", label: "Français", tag: "fr-FR" },
  { key: "it_IT", label: "Italiano", tag: "it-IT" },
  { key: "pt_BR", label: "Português (Brasil)", tag: "pt-BR" },
  { key: "ru_RU", label: "Русский", tag: "ru-RU" },
  { key: "uk_UA", label: "Українська", tag: "uk-UA" },
  { key: "pl_PL", label: "Polski", tag: "pl-PL" },
  { key: "nl_NL", label: "Nederlands", tag: "nl-NL" },
  { key: "tr_TR", label: "Türkçe", tag: "tr-TR" },
  { key: "ko_KR", label: "한국어", tag: "ko-KR" },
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
  de_DE: () => import("./de-DE").then((module) => module.default),
  fr_FR: () => import("./fr-FR").then((module) => module.default),
  it_IT: () => import("./it-IT").then((module) => module.default),
  pt_BR: () => import("./pt-BR").then((module) => module.default),
  ru_RU: () => import("./ru-RU").then((module) => module.default),
  uk_UA: () => import("./uk-UA").then((module) => module.default),
  pl_PL: () => import("./pl-PL").then((module) => module.default),
  nl_NL: () => import("./nl-NL").then((module) => module.default),
  tr_TR: () => import("./tr-TR").then((module) => module.default),
  ko_KR: () => import("./ko-KR").then((module) => module.default),
};

/**
 * The table for the stored language. An empty or missing value means no choice was stored yet and
 * counts as English. A key the list has is its own table; any other key of a language the list
 * has (a system language of another region: "es_MX", "fr_CA", "de_AT", "pt_PT") takes that
 * language's table, Chinese of Taiwan or Macau (or in traditional script) the traditional one.
 * A key of a language with no table, or anything else a damaged record holds, has none. The
 * stored key is never changed for it: only the texts follow.
 */
export function tableFor(language: unknown): LanguageKey | undefined {
  const wanted = language === "" || language == null ? FALLBACK_LANGUAGE : language;
  if (typeof wanted !== "string") return undefined;
  const exact = LANGUAGES.find(({ key }) => key === wanted);
  if (exact) return exact.key;
  // "es_MX", "es-MX", "zh_Hant_TW", "sr_RS@latin": the language first, then what narrows it.
  const [primary = "", ...rest] = wanted.split(/[_\-.@]/);
  const code = primary.toLowerCase();
  if (code === "zh") {
    const traditional = rest.some((part) =>
      ["TW", "MO", "HK", "HANT"].includes(part.toUpperCase()),
    );
    return traditional ? "zh_HK" : "zh_CN";
  }
  return LANGUAGES.find(({ key }) => key.split("_")[0] === code)?.key;
}

/**
 * What the language button shows: the label of the stored language's table, or nothing for a
 * language with no table.
 */
export function languageLabel(language: unknown): string {
  const key = tableFor(language);
  return LANGUAGES.find((entry) => entry.key === key)?.label ?? "";
}

/** The document language of the stored language's texts: those of English for an unknown key. */
export function languageTag(language: unknown): string {
  const key = tableFor(language) ?? FALLBACK_LANGUAGE;
  return LANGUAGES.find((entry) => entry.key === key)!.tag;
}
