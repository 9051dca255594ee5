import { describe, expect, it } from "vitest";
import { LOCALES, loadMessages, pickLocale } from "./i18n";

describe("pickLocale", () => {
  it.each([
    ["en-US", "en-US"],
    ["ja-JP", "ja-JP"],
    ["zh-HK", "zh-HK"],
    ["zh-cn", "zh-CN"],
    ["es-MX", "en-US"],
    ["zh-TW", "en-US"],
    ["ja", "en-US"],
    ["", "en-US"],
    [undefined, "en-US"],
  ])("%s -> %s", (language, locale) => {
    expect(pickLocale(language)).toBe(locale);
  });
});

it("loads a file of texts for every locale it offers, each keeping the product name", async () => {
  for (const locale of LOCALES) {
    await expect(loadMessages(locale), locale).resolves.toMatchObject({ Title: "Dusklight" });
  }
});
