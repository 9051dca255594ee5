// The settings window for people who do not use a mouse or do not see the screen, in the real
// program: an automated audit (axe-core, injected into the live page) in light and dark, English
// and Japanese, sun mode on and off and with the release-notes dialog open; the contrast of every
// text measured against what is drawn behind it (axe cannot judge text on the window's
// gradient); the same under the high-contrast GTK theme, where the page takes its high-contrast
// palette; and one walk through the window with the keyboard alone.
//
// Sun mode reaches the fake weather service on 127.0.0.1:443 (root or CAP_NET_BIND_SERVICE, as
// for sun_mode.test.mjs); the update check reaches the fake release list on localhost:8443.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { readBuildSettings as weatherSettings, startFakeWeather } from "../fakes/qweather.mjs";
import { readBuildSettings as releaseSettings, startFakeReleases } from "../fakes/releases.mjs";
import {
  binary,
  gsettingsGet,
  gsettingsSet,
  launch,
  screenshot,
  shownWindowOf,
  sleep,
  waitFor,
} from "./harness.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const axeSource = readFileSync(
  resolve(here, "../../page/node_modules/axe-core/axe.min.js"),
  "utf8",
);

// WebDriver's key values.
const KEY = {
  tab: "\uE004",
  enter: "\uE007",
  escape: "\uE00C",
  space: "\uE00D",
  left: "\uE012",
  right: "\uE014",
  down: "\uE015",
};

const BEIJING = { id: "101010100", name: "北京市 - 北京" };

// --- in the page ----------------------------------------------------------------------------

/** Runs axe over the whole document; the violations by rule, with their impact and where. */
const audit = () =>
  window.axe.run(document, { resultTypes: ["violations"] }).then(({ violations }) =>
    violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(" ")),
    })),
  );

/**
 * Every text drawn on the page that a user has to read: its words, its box, its colour and
 * whether it counts as large. Disabled controls and text not drawn are left out, as WCAG does.
 */
const drawnTexts = () => {
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data.trim();
    const element = node.parentElement;
    if (!text || !element) continue;
    if (
      element.closest(
        '.visually-hidden, [aria-hidden="true"], [disabled], [aria-disabled="true"], ' +
          ".ant-segmented-item-disabled, .ant-btn-loading, .ant-select-disabled, .ant-picker-disabled",
      )
    )
      continue;
    const style = getComputedStyle(element);
    if (style.visibility !== "visible" || Number(style.opacity) === 0) continue;
    // Text in a transparent colour is not what is seen (a search box draws its value itself).
    if (/^rgba\(.*, 0\)$/.test(style.color)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    if (box.width < 2 || box.height < 2 || box.bottom <= 0 || box.top >= innerHeight) continue;
    const size = parseFloat(style.fontSize);
    const bold = Number(style.fontWeight) >= 700;
    found.push({
      text: text.slice(0, 40),
      box: { x: box.left, y: box.top, w: box.width, h: box.height },
      color: style.color,
      large: size >= 24 || (bold && size >= 18.66),
    });
  }
  return found;
};

// --- contrast -------------------------------------------------------------------------------

const channel = (v) => {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
const ratio = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const parseColour = (css) => {
  const n = css.match(/[\d.]+/g).map(Number);
  return { rgb: n.slice(0, 3), alpha: n.length > 3 ? n[3] : 1 };
};
const over = ({ rgb, alpha }, back) => rgb.map((c, i) => c * alpha + back[i] * (1 - alpha));

/**
 * The page's pixels as the user sees them, from the screen (WebKit's driver stops taking
 * screenshots of a page once axe has run in it): the colour at a point of the page.
 */
async function pixels(app) {
  const { x, y, width, height } = await app.call(() => ({
    x: screenX,
    y: screenY,
    width: innerWidth,
    height: innerHeight,
  }));
  const file = resolve(tmpdir(), `dusklight-a11y-${process.pid}.png`);
  await screenshot(file);
  const { stdout: rgb } = await run(
    "convert",
    [file, "-crop", `${width}x${height}+${x}+${y}`, "+repage", "-depth", "8", "rgb:-"],
    { encoding: "buffer", maxBuffer: 64 << 20, timeout: 10_000 },
  );
  rmSync(file, { force: true });
  return (px, py) => {
    const i = (Math.round(py) * width + Math.min(width - 1, Math.max(0, Math.round(px)))) * 3;
    return [rgb[i], rgb[i + 1], rgb[i + 2]];
  };
}

/**
 * The contrast of each drawn text against the pixels at the edges of its box (what is behind it:
 * a gradient, a button, a track).
 */
async function measureTexts(app) {
  const texts = await app.call(drawnTexts);
  const at = await pixels(app);
  return texts.map(({ text, box, color, large }) => {
    const fore = parseColour(color);
    // The corners of the box and the middle of its top edge; the middle value is kept, so that
    // an underline or a glyph reaching the edge does not count as the background.
    const samples = [
      [box.x + 1, box.y + 1],
      [box.x + box.w / 2, box.y + 1],
      [box.x + box.w - 2, box.y + 1],
      [box.x + 1, box.y + box.h - 2],
      [box.x + box.w - 2, box.y + box.h - 2],
    ].map(([x, y]) => {
      const back = at(x, y);
      return ratio(over(fore, back), back);
    });
    samples.sort((a, b) => a - b);
    const measured = Math.round(samples[2] * 100) / 100;
    return { text, measured, needed: large ? 3 : 4.5 };
  });
}

const belowAA = (measured) => measured.filter((m) => m.measured < m.needed);
const serious = (violations) =>
  violations.filter((v) => v.impact === "serious" || v.impact === "critical");

// --- the window -----------------------------------------------------------------------------

/** Starts the page again on `record` and waits until its rows and texts are drawn. */
async function showWith(app, record) {
  await app.restartPageWith({ StartShow: true, open: false, Skipversion: "1.6.0", ...record });
  await app.show();
  const tag = record.language.replace("_", "-");
  await waitFor(`the ${tag} window`, () =>
    app.call(
      (t, sun) =>
        document.documentElement.lang === t &&
        document.querySelector(sun ? '[data-row="deviation"]' : '[data-row="dark"]') !== null &&
        [...document.querySelectorAll("[data-row] > span")].every((s) => s.textContent !== "") &&
        document.querySelector(".update-line .ant-btn-loading") === null,
      tag,
      record.rcrl,
    ),
  );
  // Let motion end (the segmented thumb, the switch handles) before anything is measured.
  await sleep(600);
}

/** Measures the texts, then audits. */
async function measureAndAudit(app) {
  const measured = await measureTexts(app);
  await app.call((source) => {
    if (!window.axe) (0, eval)(source);
  }, axeSource);
  return { measured, violations: await app.call(audit) };
}

/** Opens the release-notes dialog from the update line, as a user who skipped it does. */
async function openDialog(app) {
  await app.call(() => document.querySelector(".update-line button").click());
  await waitFor("the dialog", () =>
    app.call(() => document.querySelector(".ant-modal .release-notes") !== null),
  );
  await sleep(800);
}

async function closeDialog(app) {
  await app.keys([KEY.escape]);
  // A dialog on its way out counts as closed: on a loaded machine its animation takes seconds.
  const open = () =>
    app.call(() =>
      [...document.querySelectorAll(".ant-modal")]
        .filter(
          (m) =>
            m.closest(".ant-modal-wrap")?.style.display !== "none" &&
            !m.className.includes("-leave"),
        )
        .map((m) => `${m.className} focus on ${document.activeElement?.className}`),
    );
  await waitFor("the dialog to close", async () => (await open()).length === 0).catch(
    async (error) => {
      throw new Error(`${error.message}; open: ${JSON.stringify(await open())}`);
    },
  );
}

async function setMode(app, mode) {
  await gsettingsSet("color-scheme", mode === "dark" ? "prefer-dark" : "default");
  await waitFor(`the page in ${mode}`, () =>
    app.call((m) => matchMedia("(prefers-color-scheme: dark)").matches === (m === "dark"), mode),
  );
}

const fmt = (items) =>
  items.map((m) => `${m.measured}:1 (needs ${m.needed}) "${m.text}"`).join("; ");

describe("the settings window for keyboard and screen reader", { timeout: 300_000 }, () => {
  let weather;
  let releases;
  before(async () => {
    const settings = weatherSettings(dirname(binary));
    weather = await startFakeWeather({ ...settings, waitMs: 20_000 });
    releases = await startFakeReleases({ ...releaseSettings(dirname(binary)), scenario: "update" });
  });
  after(async () => {
    await weather?.close();
    await releases?.close();
    await gsettingsSet("color-scheme", "default");
    // The walk picks Japanese; the suites after this one start from English and the fixed range.
    const reset = await launch({ record: { language: "en_US", rcrl: false } }).catch(() => null);
    await reset?.close();
  });

  const axeFigures = (violations) =>
    JSON.stringify(violations.map((v) => [v.id, v.impact, v.nodes.length]));

  // One test per mode keeps each within the suite's time per test.
  for (const mode of ["light", "dark"])
    test(`the usual palette in ${mode}: no serious fault but contrast; every text measured`, async (t) => {
      const app = await launch();
      try {
        await setMode(app, mode);
        for (const language of ["en_US", "ja_JP"]) {
          for (const rcrl of [false, true]) {
            await showWith(app, { language, rcrl, city: BEIJING });
            const where = `${mode}, ${language}, sun mode ${rcrl ? "on" : "off"}`;
            const { measured, violations } = await measureAndAudit(app);
            t.diagnostic(`${where}: axe ${axeFigures(violations)}`);
            const low = belowAA(measured);
            if (low.length > 0) t.diagnostic(`${where}: below AA: ${fmt(low)}`);
            assert.deepEqual(
              serious(violations).filter((v) => v.id !== "color-contrast"),
              [],
              where,
            );
            // The update line's button, yellow in the toolkit's palette, is read in both modes.
            assert.deepEqual(
              low.filter((m) => ["View update", "更新内容を表示"].includes(m.text)),
              [],
              where,
            );
          }
        }
        await showWith(app, { language: "en_US", rcrl: false });
        await openDialog(app);
        const { measured, violations } = await measureAndAudit(app);
        t.diagnostic(`${mode}, dialog: axe ${axeFigures(violations)}`);
        const low = belowAA(measured);
        if (low.length > 0) t.diagnostic(`${mode}, dialog: below AA: ${fmt(low)}`);
        assert.deepEqual(
          serious(violations).filter((v) => v.id !== "color-contrast"),
          [],
          `${mode}, dialog`,
        );
      } finally {
        await app.close();
      }
    });

  test("with the high-contrast theme: no serious fault, and every text at AA", async (t) => {
    const app = await launch({ env: { GTK_THEME: "HighContrast" } });
    try {
      assert.equal(await app.call(() => matchMedia("(prefers-contrast: more)").matches), true);
      for (const mode of ["light", "dark"]) {
        await setMode(app, mode);
        for (const [rcrl, dialog] of [
          [false, false],
          [true, false],
          [false, true],
        ]) {
          const where = `high contrast, ${mode}, ${dialog ? "dialog" : `sun mode ${rcrl ? "on" : "off"}`}`;
          await showWith(app, { language: "en_US", rcrl, city: BEIJING });
          if (dialog) await openDialog(app);
          const { measured, violations } = await measureAndAudit(app);
          t.diagnostic(
            `${where}: axe ${axeFigures(violations)}, lowest text ${Math.min(...measured.map((m) => m.measured))}:1`,
          );
          assert.deepEqual(serious(violations), [], where);
          assert.deepEqual(belowAA(measured), [], where);
        }
      }
    } finally {
      await app.close();
    }
  });

  // A control that goes busy keeps the keyboard focus: a disabled button would give it up to the
  // page, and a second key press would go nowhere.
  test("busy controls keep the keyboard focus: the sun-mode switch and the pin button", async () => {
    await gsettingsSet("color-scheme", "default");
    const app = await launch();
    weather.scenario = "slow";
    try {
      await showWith(app, { language: "en_US", rcrl: false, city: BEIJING });
      const state = (name) =>
        app.call((n) => {
          const el = document.querySelector(`[aria-label="${n}"]`);
          return {
            focused: el !== null && el === document.activeElement,
            busy: el?.getAttribute("aria-busy") === "true",
            checked: el?.getAttribute("aria-checked") ?? null,
          };
        }, name);
      const focus = (name) =>
        app.call((n) => {
          const el = document.querySelector(`[aria-label="${n}"]`);
          el.focus();
          return el === document.activeElement;
        }, name);

      assert.ok(await focus("Sunrise to Sunset"));
      await app.keys([KEY.space]);
      await waitFor(
        "the sun-mode switch busy",
        async () => (await state("Sunrise to Sunset")).busy,
      );
      assert.deepEqual(await state("Sunrise to Sunset"), {
        focused: true,
        busy: true,
        checked: "true",
      });
      // A second Space while busy changes nothing.
      await app.keys([KEY.space]);
      assert.equal((await app.settings()).rcrl, true);
      await waitFor(
        "the sun times in, the switch focused and not busy",
        async () => {
          const s = await state("Sunrise to Sunset");
          return s.focused && !s.busy && s.checked === "true";
        },
        15_000,
      );

      assert.ok(await focus("Find my city"));
      await app.keys([KEY.enter]);
      await waitFor("the pin button busy", async () => (await state("Find my city")).busy);
      assert.equal((await state("Find my city")).focused, true);
      await waitFor(
        "the city found, the button focused and not busy",
        async () => {
          const s = await state("Find my city");
          return s.focused && !s.busy;
        },
        15_000,
      );
    } finally {
      weather.scenario = "normal";
      await app.close();
    }
  });

  // WebDriver's key actions do not show it: with key presses from the X server, a pick made with
  // Enter used to give the focus back to the button while the key was down, and the same press
  // opened the list again.
  test("Enter in the language menu, pressed on the keyboard, picks and leaves it closed", async () => {
    const app = await launch();
    try {
      await showWith(app, { language: "en_US", rcrl: false });
      const window = await waitFor("the window on the screen", () => shownWindowOf(app.pid));
      await run("xdotool", ["windowfocus", "--sync", String(window)], { timeout: 5000 });
      const press = (key) => run("xdotool", ["key", "--clearmodifiers", key], { timeout: 5000 });
      const menu = () =>
        app.call(() => {
          const button = document.querySelector('[aria-haspopup="menu"]');
          const list = [...document.querySelectorAll(".ant-dropdown")].filter(
            (d) => !d.className.includes("-hidden") && getComputedStyle(d).display !== "none",
          );
          return {
            expanded: button.ariaExpanded,
            shown: list.length,
            onButton: document.activeElement === button,
            active: document.querySelector(".ant-dropdown-menu-item-active")?.textContent ?? null,
            checked:
              document.querySelector('.ant-dropdown [aria-checked="true"]')?.textContent ?? null,
          };
        });
      await waitFor("the language button focused", () =>
        app.call(() => {
          const button = document.querySelector('[aria-haspopup="menu"]');
          button.focus();
          return document.activeElement === button && document.hasFocus();
        }),
      );
      await press("Return");
      await waitFor("the menu open with English checked", async () => {
        const m = await menu();
        return m.expanded === "true" && m.checked === "English" && !m.onButton;
      });
      for (let i = 0; i < 16 && (await menu()).active !== "日本語"; i += 1) await press("Down");
      assert.equal((await menu()).active, "日本語");
      await press("Return");
      await waitFor("Japanese stored", async () => (await app.settings()).language === "ja_JP");
      // Long enough for a re-opened list to have come up.
      await sleep(1000);
      const after = await menu();
      assert.deepEqual(
        { expanded: after.expanded, shown: after.shown, onButton: after.onButton },
        { expanded: "false", shown: 0, onButton: true },
      );
    } finally {
      await app.close();
    }
  });

  // Hidden, the page draws nothing and its controls go with the focus; shown again, the focus
  // would be nowhere and a screen reader would be left on the web view itself.
  test("the focus is back on its control when the window is shown again", async () => {
    const app = await launch();
    try {
      await showWith(app, { language: "en_US", rcrl: false });
      const focusedName = () =>
        app.call(() => document.activeElement?.getAttribute("aria-label") ?? null);
      assert.ok(
        await app.call(() => {
          const el = document.querySelector('[aria-label="Start with system"]');
          el.focus();
          return el === document.activeElement;
        }),
      );
      await app.invoke("window:hide");
      await app.invoke("webview:webview_hide");
      await waitFor("the page hidden, its view gone", () =>
        app.call(
          () => document.visibilityState === "hidden" && !document.querySelector("[data-row]"),
        ),
      );
      await app.show();
      await waitFor("the focus back on the switch", async () => {
        return (await focusedName()) === "Start with system";
      });
    } finally {
      await app.close();
    }
  });

  test("a walk with the keyboard alone", async () => {
    await gsettingsSet("color-scheme", "default");
    const app = await launch();
    try {
      await showWith(app, { language: "en_US", rcrl: true, city: BEIJING, deviation: 15 });
      // What has the focus, as a screen reader names it, and whether a ring is drawn round it.
      const focused = () =>
        app.call(() => {
          const el = document.activeElement;
          if (!el || el === document.body) return null;
          const role =
            el.getAttribute("role") ??
            (el.tagName === "A"
              ? "link"
              : el.type === "radio"
                ? "radio"
                : el.tagName.toLowerCase());
          const name = (
            el.getAttribute("aria-label") ??
            el.labels?.[0]?.textContent ??
            el.textContent
          ).trim();
          // The ring is on the element, or on the control round a hidden or sunk input.
          const ringed = [el, el.closest(".ant-segmented-item, .ant-select, .ant-picker")].some(
            (e) => e && getComputedStyle(e).outlineStyle === "solid",
          );
          return { at: `${role}: ${name}`, ringed };
        });
      const tab = async () => {
        await app.keys([KEY.tab]);
        return focused();
      };

      await app.call(() => document.activeElement?.blur());
      const walk = [];
      for (let i = 0; i < 17; i += 1) walk.push(await tab());
      assert.deepEqual(
        walk.map((f) => f?.at),
        [
          "radio: Light",
          "button: Minimize",
          "button: Close",
          "switch: Enable",
          "button: English",
          "switch: Sunrise to Sunset",
          "button: Find my city",
          "combobox: Search city",
          "button: What the time deviation does",
          "slider: Time deviation in minutes",
          "radio: Default",
          "switch: Start with system",
          "switch: Show window on startup",
          "button: Developed by: Varnel (Open source and free)",
          "link: GitHub",
          "link: Gitee",
          "button: View update",
        ],
      );
      assert.deepEqual(
        walk.filter((f) => !f.ringed).map((f) => f.at),
        [],
        "controls focused without a visible ring",
      );

      // The title bar's mode control: an arrow switches the desktop to dark; the control is
      // disabled meanwhile, and the focus is back on it, now on "Dark", once the switch is done.
      await waitFor("the mode control to be enabled", () =>
        app.call(() => {
          const input = document.querySelector(".drag-region input:checked");
          input?.focus();
          return input !== null && !input.disabled && document.activeElement === input;
        }),
      );
      await app.keys([KEY.right]);
      await waitFor("the desktop dark, the focus on Dark", async () => {
        const dark = await app.call(() => matchMedia("(prefers-color-scheme: dark)").matches);
        return dark && (await focused())?.at === "radio: Dark";
      }).catch(async (error) => {
        const state = {
          focus: await focused(),
          scheme: await gsettingsGet("color-scheme"),
          control: await app.call(
            () => document.querySelector(".drag-region .ant-segmented").className,
          ),
        };
        throw new Error(`${error.message}; ${JSON.stringify(state)}`);
      });
      await app.keys([KEY.left]);
      await waitFor("the desktop light, the focus on Light", async () => {
        const light = await app.call(() => matchMedia("(prefers-color-scheme: light)").matches);
        return light && (await focused())?.at === "radio: Light";
      });

      // Back to "Enable": Space switches it on and off.
      const focusOn = (at) =>
        app.call((wanted) => {
          const all = [
            ...document.querySelectorAll("button, input, a, [role=slider], [role=switch]"),
          ];
          const el = all.find(
            (e) => (e.getAttribute("aria-label") ?? e.textContent).trim() === wanted,
          );
          el.focus();
          return el === document.activeElement;
        }, at);
      assert.ok(await focusOn("Enable"));
      await app.keys([KEY.space]);
      await waitFor("Enable stored on", async () => (await app.settings()).open === true);
      await app.keys([KEY.space]);
      await waitFor("Enable stored off", async () => (await app.settings()).open === false);

      // The language menu: Enter opens it with the focus inside, Escape closes it and the
      // focus is back on its button; arrows and Enter pick a language.
      assert.ok(await focusOn("English"));
      const menu = () =>
        app.call(() => ({
          expanded: document.querySelector('[aria-haspopup="menu"]').ariaExpanded,
          inMenu: document.activeElement?.closest(".ant-dropdown") !== null,
          onButton: document.activeElement?.getAttribute("aria-haspopup") === "menu",
          active: document.querySelector(".ant-dropdown-menu-item-active")?.textContent ?? null,
        }));
      await app.keys([KEY.enter]);
      await waitFor("the menu open with the focus in it", async () => {
        const m = await menu();
        return m.expanded === "true" && m.inMenu;
      });
      await app.keys([KEY.escape]);
      await waitFor("the menu closed, the focus on its button", async () => {
        const m = await menu();
        return m.expanded === "false" && m.onButton;
      });
      await app.keys([KEY.enter]);
      await waitFor("the menu open again", async () => (await menu()).inMenu);
      for (let i = 0; i < 6 && (await menu()).active !== "日本語"; i += 1)
        await app.keys([KEY.down]);
      assert.equal((await menu()).active, "日本語");
      await app.keys([KEY.enter]);
      await waitFor("Japanese stored and spoken", async () => {
        const m = await menu();
        const lang = await app.call(() => document.documentElement.lang);
        return (await app.settings()).language === "ja_JP" && lang === "ja-JP" && m.onButton;
      }).catch(async (error) => {
        const state = { menu: await menu(), language: (await app.settings()).language };
        throw new Error(`${error.message}; ${JSON.stringify(state)}`);
      });

      // The deviation slider moves by one minute per arrow key.
      assert.ok(await focusOn("時間偏差（分）"));
      await app.keys([KEY.right]);
      await waitFor("16 minutes", async () => (await app.settings()).deviation === 16);
      await app.keys([KEY.left]);
      await app.keys([KEY.left]);
      await waitFor("14 minutes", async () => (await app.settings()).deviation === 14);

      // The release notes: Enter on the update button opens them, Escape closes them and the
      // focus comes back to the button.
      assert.ok(await focusOn("更新内容を表示"));
      await app.keys([KEY.enter]);
      await waitFor("the dialog with the focus inside", () =>
        app.call(() => document.activeElement?.closest(".ant-modal") !== null),
      );
      // The toolkit's dialog hears Escape once it has finished opening.
      await sleep(1000);
      await closeDialog(app);
      await waitFor("the focus back on the update button", async () => {
        return (await focused())?.at === "button: 更新内容を表示";
      });
    } finally {
      await app.close();
    }
  });
});
