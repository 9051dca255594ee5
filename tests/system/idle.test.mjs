// The program as it spends most of its life: hidden in the tray, with the web engine set up to
// stay idle. What that set-up must not cost: the page's timers and the host's events still reach
// the hidden page, the window still draws when shown, and programs we open get the user's own
// environment. What it saves is measured by bench/footprint.mjs.

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { resolve } from "node:path";
import { after, before, describe, test } from "node:test";

import { gsettingsGet, gsettingsSet, launch, waitFor } from "./harness.mjs";
import { registeredItem, startPanel } from "./panel.mjs";

/** The loads of the settings view's module (with the toolkit) the page has made so far. */
const viewLoads = (app) =>
  app.call(() =>
    performance
      .getEntriesByType("resource")
      .map((entry) => entry.name)
      .filter((name) => /\/assets\/SettingsView-[\w-]+\.js$/.test(name)),
  );

/** Names of the threads of process `pid`. */
const threadNames = (pid) =>
  readdirSync(`/proc/${pid}/task`).map((tid) =>
    readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim(),
  );

describe("hidden in the tray", { timeout: 60_000 }, () => {
  let panel, app, service;
  before(async () => {
    panel = await startPanel();
    app = await launch({ hidden: true, record: { open: false, rcrl: false, language: "en_US" } });
    await gsettingsSet("color-scheme", "default");
    service = await registeredItem(panel, app.pid);
  });
  after(async () => {
    await app?.close();
    await panel?.close();
  });

  test("polls no memory figures, and programs it opens do not inherit that setting", async () => {
    assert.ok(!threadNames(app.pid).includes("PressureMonitor"), threadNames(app.pid).join(", "));

    const url = "https://example.org/idle";
    assert.deepEqual(await app.invoke("opener:open_url", { url }), { value: null });
    const opened = process.env.OPENED_URLS_FILE;
    await waitFor(
      "the address to reach the default browser",
      () => existsSync(opened) && readFileSync(opened, "utf8").includes(url),
    );
    const given = existsSync(`${opened}.env`) ? readFileSync(`${opened}.env`, "utf8") : "";
    assert.doesNotMatch(given, /WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR/);
  });

  test("the hidden page's timer fires, and the tray's switch reaches it", async () => {
    assert.equal(await app.call(() => document.visibilityState), "hidden");
    // The scheduling core runs without the settings view and its toolkit.
    assert.deepEqual(await viewLoads(app), []);
    const late = await app.call(
      () =>
        new Promise((done) => {
          const due = performance.now() + 2000;
          setTimeout(() => done(performance.now() - due), 2000);
        }),
    );
    // Hidden pages may have their timers aligned to a second; none is held back longer.
    assert.ok(late >= 0 && late < 1500, `the timer fired ${late} ms late`);

    // show, switch, a separator, quit, under the page's captions.
    const layout = await waitFor("the page's tray menu", async () => {
      const { layout } = await panel.ask("layout", { service });
      return layout.children.length === 4 && layout;
    });
    await panel.ask("click", { service, id: layout.children[1].id });
    await waitFor(
      "the switch to dark",
      async () => (await gsettingsGet("color-scheme")) === "prefer-dark",
    );
  });

  test("a shown window draws its page", async () => {
    await app.show();
    await waitFor("the page to be drawn", () =>
      app.call(
        () =>
          document.visibilityState === "visible" &&
          document.querySelectorAll("[data-row]").length > 0,
      ),
    );
    const shot = await app.screenshot();
    // For a person to look at: the window painted by the CPU, over the compositor.
    const folder = process.env.DUSKLIGHT_SHOTS ?? resolve(tmpdir(), "dusklight-shots");
    mkdirSync(folder, { recursive: true });
    writeFileSync(resolve(folder, "idle-shown.png"), shot);
    assert.equal(shot.subarray(1, 4).toString(), "PNG");
    assert.ok(shot.readUInt32BE(16) > 300 && shot.readUInt32BE(20) > 400, "the window's size");
    assert.equal((await viewLoads(app)).length, 1);
  });

  test("a second show draws the view again without loading it again", async () => {
    await app.invoke("window:close", { label: "main" });
    await waitFor("the page to be hidden", () =>
      app.call(
        () => document.visibilityState === "hidden" && !document.querySelector("[data-row]"),
      ),
    );
    await app.show();
    await waitFor("the page to be drawn again", () =>
      app.call(() => document.querySelectorAll("[data-row]").length > 0),
    );
    assert.equal((await viewLoads(app)).length, 1);
  });
});
