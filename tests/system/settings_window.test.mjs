// The settings window as a person meets it in the real program: shown at the first start with
// every row, its project links handed to the default browser, closed to the tray (nothing drawn,
// its place saved), brought back by a second launch with the same settings and its title, and
// deaf to the reload keys.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { after, before, describe, test } from "node:test";

import { binary, gsettingsSet, launch, sleep, waitFor } from "./harness.mjs";

const configHome = process.env.XDG_CONFIG_HOME ?? `${process.env.HOME}/.config`;
const stateFile = resolve(configHome, "com.Dusklight.cn/.window-state.json");

describe("the settings window", { timeout: 90_000 }, () => {
  let app;
  before(async () => {
    await gsettingsSet("color-scheme", "default");
    app = await launch();
    // Earlier suites of the same session leave their settings behind: start from a first
    // start's, in English.
    await app.restartPageWith({
      open: false,
      rcrl: false,
      language: "en_US",
      StartShow: true,
      times: ["6:00", "18:00"],
    });
  });
  after(() => app?.close());

  const page = () =>
    app.call(() => ({
      visibility: document.visibilityState,
      drawn: document.getElementById("root").childElementCount > 0,
      rows: [...document.querySelectorAll("[data-row]")].map((row) => row.dataset.row),
      labels: [...document.querySelectorAll("[data-row]")].map((row) =>
        row.firstElementChild.textContent.trim(),
      ),
      enabled: document.querySelector('[data-row="open"] [role="switch"]')?.ariaChecked,
    }));
  const windowVisible = async () => (await app.invoke("window:is_visible")).value;

  test("a start shows the window with every row of the fixed range, in English", async () => {
    // The rows are drawn before the language's table has loaded, with empty labels at first.
    await waitFor("the rows and their labels", async () => {
      const { rows, labels } = await page();
      return rows.length > 0 && labels.every((label) => label !== "");
    });
    const shown = await page();
    assert.deepEqual(shown.rows, [
      "open",
      "language",
      "rcrl",
      "dark",
      "winBgEffect",
      "Autostart",
      "StartShow",
    ]);
    assert.deepEqual(shown.labels, [
      "Enable",
      "Language",
      "Sunrise to Sunset",
      "Day Theme Time",
      "Background Material",
      "Start with system",
      "Show window on startup",
    ]);
    assert.equal(await windowVisible(), true);
    assert.deepEqual(
      await app.call(() => ({ lang: document.documentElement.lang, title: document.title })),
      // The document speaks the language of its texts.
      { lang: "en-US", title: "Dusklight" },
    );
    // The host window's title follows the texts a second after they loaded.
    await waitFor("the window title", async () => {
      return (await app.invoke("window:title")).value === "Dusklight";
    });
  });

  test("the about panel's project links open in the default browser", async () => {
    const links = await app.call(() => {
      const found = [...document.querySelectorAll("a")].filter((a) =>
        ["GitHub", "Gitee"].includes(a.textContent.trim()),
      );
      for (const a of found) a.click();
      return found.map((a) => [a.textContent.trim(), a.href]);
    });
    assert.deepEqual(
      links.map(([name]) => name),
      ["GitHub", "Gitee"],
    );
    for (const [, href] of links) assert.match(href, /^https:\/\/[^/]+\/[^/]+\/[^/]+$/);
    // The session records what reaches "the default browser" (scripts/with-session.sh).
    const file = process.env.OPENED_URLS_FILE;
    if (file) {
      await waitFor("the browser to be asked for both pages", () => {
        const opened = existsSync(file) ? readFileSync(file, "utf8").split("\n") : [];
        return links.every(([, href]) => opened.includes(href));
      });
    }
    // The page itself stays where it is.
    assert.equal(await app.call(() => location.protocol), "dusklight:");
  });

  test("F5 and Ctrl+R do not reload the page", async () => {
    const started = await app.call(() => window.__DUSKLIGHT_STARTED__);
    await app.keys(["\uE035"]);
    await app.keys(["\uE009", "r"]);
    await sleep(1500);
    assert.equal(await app.call(() => window.__DUSKLIGHT_STARTED__), started);
  });

  test("closing hides it, draws nothing and saves its place; a second launch brings it back as it was", async () => {
    await app.call(() => document.querySelector('[data-row="open"] [role="switch"]').click());
    await waitFor("Enable to be stored", async () => (await app.settings())?.open === true);

    await app.call(() => document.querySelector('button[aria-label="Close"]').click());
    await waitFor("the window to hide", async () => (await windowVisible()) === false);
    await waitFor("the page to draw nothing", async () => {
      const { visibility, drawn } = await page();
      return visibility === "hidden" && !drawn;
    });
    await waitFor("the window's place to be saved", () => existsSync(stateFile));
    // Something else retitles the hidden window; the title bar built on the next show hands the
    // language's title over again.
    assert.deepEqual(await app.invoke("window:set_title", { value: "elsewhere" }), { value: null });
    assert.equal((await app.invoke("window:title")).value, "elsewhere");
    const saved = JSON.parse(readFileSync(stateFile, "utf8")).main;
    assert.ok(saved.width > 0 && saved.height > 0, JSON.stringify(saved));
    assert.deepEqual((await app.invoke("window:get_all_windows")).value, ["main"]);

    const second = spawn(binary, [], { stdio: "ignore" });
    const code = await new Promise((done) => second.on("exit", done));
    assert.equal(code, 0);
    await waitFor(
      "the window and its rows to be back",
      async () => {
        const { visibility, rows } = await page();
        return (await windowVisible()) && visibility === "visible" && rows.length === 7;
      },
      10_000,
    );
    assert.equal((await page()).enabled, "true");
    await waitFor("the window title to be handed over again", async () => {
      return (await app.invoke("window:title")).value === "Dusklight";
    });
  });

  test("in every language, a row's label breaks only between words", async () => {
    try {
      // Sun mode shows the two longest rows, the deviation slider and the material choice.
      for (const language of ["zh_CN", "zh_HK", "en_US", "es_ES", "ja_JP"]) {
        await app.restartPageWith({ language, rcrl: true, StartShow: true });
        await app.show();
        await waitFor(`the ${language} labels`, async () => {
          const { rows, labels } = await page();
          return rows.length === 8 && labels.every((label) => label !== "");
        });
        // A word drawn on more than one line is a word broken inside.
        const broken = await app.call(() =>
          [...document.querySelectorAll("[data-row]")].flatMap((row) => {
            const text = row.firstElementChild.firstChild;
            const words = [...text.data.matchAll(/\S+/g)];
            return words
              .filter((word) => {
                const range = document.createRange();
                range.setStart(text, word.index);
                range.setEnd(text, word.index + word[0].length);
                return new Set([...range.getClientRects()].map((rect) => rect.top)).size > 1;
              })
              .map((word) => `${row.dataset.row}: ${word[0]}`);
          }),
        );
        assert.deepEqual(broken, [], language);
      }
    } finally {
      // Later suites start from English with sun mode off.
      await app.restartPageWith({ language: "en_US", rcrl: false });
    }
  });
});
