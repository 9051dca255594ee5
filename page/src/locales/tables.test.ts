import { expect, it } from "vitest";
import { LANGUAGES, LOCALE_LOADERS, type LocaleTable as Table } from "./index";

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

it("every table has the same keys and list lengths, 38 non-empty texts to show and 12 names", () => {
  const english = shape(tables.en_US);
  for (const [key, table] of Object.entries(tables)) {
    expect(shape(table), key).toEqual(english);
    // The names for assistive technology are never drawn.
    const { a11y, ...shown } = table;
    expect(texts(shown), key).toHaveLength(38);
    expect(texts(a11y), key).toHaveLength(12);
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
