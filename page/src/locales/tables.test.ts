import { expect, it } from "vitest";
import { trayCaptions } from "../scheduling/tray-captions";
import { LANGUAGES, LOCALE_LOADERS, tableFor, type LocaleTable as Table } from "./index";

/** The table with every text replaced by its type: equal shapes mean equal keys and list lengths. */
function shape(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(shape);
  if (typeof value === "object" && value !== null) {
    return Object.fromEntries(
      Object.entries(value)
        .sort(([a], [b]) => a.localeCompare(b))
        .map(([key, inner]) => [key, shape(inner)]),
    );
  }
  return typeof value;
}

function texts(value: unknown): unknown[] {
  if (typeof value === "object" && value !== null) return Object.values(value).flatMap(texts);
  return [value];
}

const tables = Object.fromEntries(
  await Promise.all(LANGUAGES.map(async ({ key }) => [key, await LOCALE_LOADERS[key]()] as const)),
);

it("every table has the same keys and list lengths, 40 non-empty texts to show and 17 to say", () => {
  const english = shape(tables.en_US);
  for (const [key, table] of Object.entries(tables)) {
    expect(shape(table), key).toEqual(english);
    // The names and words for assistive technology are never drawn.
    const { a11y, ...shown } = table;
    expect(texts(shown), key).toHaveLength(40);
    expect(texts(a11y), key).toHaveLength(17);
    const all = texts(table);
    for (const text of all) expect(typeof text === "string" && text.length > 0, key).toBe(true);
  }
});

it.each([
  ["en_US", "switch", (t: Table) => t.switch, "Switch to "],
  ["es_ES", "switch", (t: Table) => t.switch, "Cambiar a "],
  ["ja_JP", "switch", (t: Table) => t.switch, "に切り替える"],
  ["zh_CN", "switch", (t: Table) => t.switch, "切换到"],
  ["zh_CN", "doc 2", (t: Table) => t.doc[2], " 本程序由：Varnel 个人开发完全开源免费。"],
  ["zh_HK", "show", (t: Table) => t.show, "顯示窗體"],
  ["ja_JP", "Time", (t: Table) => t.Time, "时间"],
  [
    "es_ES",
    "main.deviationPrompt",
    (t: Table) => t.main.deviationPrompt,
    "Ajuste el tiempo diurno por valor numérico (unidad: minutos). Retrasa el amanecer, adelanta el atardecer. ",
  ],
  ["zh_CN", "upModal.textB 0", (t: Table) => t.upModal.textB[0], "更新......"],
  ["ja_JP", "upModal.title", (t: Table) => t.upModal.title, "新しいバージョンがあります："],
])("%s %s", (language, _, pick, text) => {
  expect(pick(tables[language]!)).toBe(text);
});

// The tray's "switch" row as it is composed (`switch`, then `light` or `dark`), in each language:
// while dark is in force it offers light, and the other way round.
it.each([
  ["en_US", "Switch to light", "Switch to dark"],
  ["de_DE", "Wechseln zum hellen Modus", "Wechseln zum dunklen Modus"],
  ["fr_FR", "Passer au mode clair", "Passer au mode sombre"],
  ["it_IT", "Passa alla modalità chiara", "Passa alla modalità scura"],
  ["pt_BR", "Mudar para o modo claro", "Mudar para o modo escuro"],
  ["ru_RU", "Переключить на светлую тему", "Переключить на тёмную тему"],
  ["uk_UA", "Перемкнути на світлу тему", "Перемкнути на темну тему"],
  ["pl_PL", "Przełącz na tryb jasny", "Przełącz na tryb ciemny"],
  ["nl_NL", "Overschakelen naar lichte modus", "Overschakelen naar donkere modus"],
  ["tr_TR", "Şuna geç: Açık mod", "Şuna geç: Koyu mod"],
  ["ko_KR", "전환: 라이트 모드", "전환: 다크 모드"],
])("%s: the tray offers %j, and %j", (language, toLight, toDark) => {
  const table = tables[language]!;
  expect(trayCaptions(table, [], true).switch).toBe(toLight);
  expect(trayCaptions(table, [], false).switch).toBe(toDark);
});

it.each([
  // A key the list has is its own table; so is an empty or missing one English.
  ["de_DE", "de_DE"],
  ["ko_KR", "ko_KR"],
  ["", "en_US"],
  [null, "en_US"],
  // Another region of a known language takes that language's table.
  ["es_MX", "es_ES"],
  ["fr_CA", "fr_FR"],
  ["de_AT", "de_DE"],
  ["pt_PT", "pt_BR"],
  ["en_GB", "en_US"],
  ["ru_UA", "ru_RU"],
  ["nl_BE", "nl_NL"],
  ["ja", "ja_JP"],
  ["it_CH.UTF-8", "it_IT"],
  // Chinese of Taiwan and Macau, or in traditional script, takes the traditional table.
  ["zh_TW", "zh_HK"],
  ["zh_MO", "zh_HK"],
  ["zh_Hant_TW", "zh_HK"],
  ["zh_SG", "zh_CN"],
  ["zh", "zh_CN"],
  // A language with no table, and what is no language key at all, has none.
  ["sv_SE", undefined],
  ["ar_EG", undefined],
  ["xx", undefined],
  [42, undefined],
])("the texts for a stored %j come from %j", (stored, table) => {
  expect(tableFor(stored)).toBe(table);
});
