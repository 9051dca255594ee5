// A first start on a system in another language, as a new user meets it: the program takes the
// system's language, and a system language of another region of a language it has texts for
// finds that language's table. Each start is a first one, in a home of its own; the locales the
// program runs in are made here (localedef), so that the system need not have them installed.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launch, waitFor } from "./harness.mjs";
import { registeredItem, rows, startPanel } from "./panel.mjs";

const scratch = mkdtempSync(join(tmpdir(), "dusklight-languages-"));
const locales = join(scratch, "locales");

const cases = [
  {
    locale: "de_DE.UTF-8",
    stored: "de_DE",
    lang: "de-DE",
    button: "Deutsch",
    enable: "Aktivieren",
    tray: { show: "Anzeigen", switch: /^Wechseln zum (hellen|dunklen) Modus$/, quit: "Beenden" },
  },
  {
    locale: "es_MX.UTF-8",
    stored: "es_MX",
    lang: "es-ES",
    button: "Español",
    enable: "Activar",
    tray: { show: "Mostrar", switch: /^Cambiar a (Claro|Oscuro)$/, quit: "Salir" },
  },
];

describe("a first start in the system's language", { timeout: 120_000 }, () => {
  let panel;
  before(async () => {
    mkdirSync(locales, { recursive: true });
    for (const { locale } of cases) {
      execFileSync(
        "localedef",
        ["-i", locale.split(".")[0], "-f", "UTF-8", join(locales, locale)],
        {
          stdio: "ignore",
        },
      );
    }
    panel = await startPanel();
  });
  after(async () => {
    await panel?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  for (const c of cases) {
    test(`${c.locale}: the window and the tray in ${c.button}, the key stored as ${c.stored}`, async () => {
      // A home of its own: no record, so the start stores the system's language.
      const home = mkdtempSync(join(scratch, "home-"));
      const app = await launch({
        env: {
          LANG: c.locale,
          LC_ALL: "",
          LC_MESSAGES: "",
          LANGUAGE: "",
          LOCPATH: locales,
          XDG_DATA_HOME: join(home, "data"),
          XDG_CONFIG_HOME: join(home, "config"),
          XDG_STATE_HOME: join(home, "state"),
          XDG_CACHE_HOME: join(home, "cache"),
        },
      });
      try {
        // "Show window on startup" is on at a first start.
        await waitFor(
          "the settings drawn in the system's language",
          () =>
            app.call(
              (text) =>
                document.querySelector('[data-row="open"]')?.firstElementChild?.textContent ===
                text,
              c.enable,
            ),
          15_000,
        );
        const page = await app.call(() => ({
          lang: document.documentElement.lang,
          button: document.querySelector('[data-row="language"] button')?.textContent,
          stored: JSON.parse(localStorage.getItem("Data") ?? "{}").language,
        }));
        assert.deepEqual(page, { lang: c.lang, button: c.button, stored: c.stored });

        const service = await registeredItem(panel, app.pid);
        const menu = await waitFor("the tray's captions", async () => {
          const { layout } = await panel.ask("layout", { service });
          return layout.children.length === 4 && rows(layout);
        });
        assert.equal(menu[0], c.tray.show);
        assert.match(menu[1], c.tray.switch);
        assert.deepEqual(menu.slice(2), ["---", c.tray.quit]);
      } finally {
        await app.close();
      }
    });
  }
});
