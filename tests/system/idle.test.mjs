// The program as it spends most of its life: hidden in the tray, with the web engine set up to
// stay idle. What that set-up must not cost: the page's timers and the host's events still reach
// the hidden page, the window still draws when shown, and programs we open get the user's own
// environment; and the hidden page holds only the scheduling core, the settings view coming in at
// the first show. What it saves is measured by bench/footprint.mjs.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { resolve } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  binary,
  descendants,
  gsettingsGet,
  gsettingsSet,
  killAll,
  launch,
  logFiles,
  sleep,
  storeStartHidden,
  waitFor,
} from "./harness.mjs";
import { registeredItem, startPanel } from "./panel.mjs";

/** The host's log as it stands, from byte `from` on (the whole session's suites write to it). */
const logSince = (from) =>
  existsSync(logFiles.folderTarget)
    ? readFileSync(logFiles.folderTarget).subarray(from).toString()
    : "";

/** The loads of the settings view's module (with the toolkit) in the files the host served since `from`. */
const viewLoads = (from) => logSince(from).match(/served \/assets\/SettingsView-[\w-]+\.js/g) ?? [];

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
  });
});

// Started as at login, with no driver (a driver's session makes the page visible while it loads):
// the hidden page runs the scheduling core alone, and the settings view with its toolkit comes in
// when the window is first shown, once. What the page loads is read from the host's log of the
// files it served.
describe("the settings view is loaded at the first show", { timeout: 60_000 }, () => {
  let panel, host, logStart;
  before(async () => {
    await storeStartHidden();
    panel = await startPanel();
    logStart = existsSync(logFiles.folderTarget) ? statSync(logFiles.folderTarget).size : 0;
    host = spawn(binary, [], { stdio: "ignore" });
  });
  after(async () => {
    if (host) await killAll([...descendants(host.pid), host.pid]);
    await panel?.close();
  });

  test("not while hidden; at the first show, once", async () => {
    const service = await registeredItem(panel, host.pid);
    // The page has started once its texts are in: it asks for them after its first draw.
    await waitFor("the page to load its texts", () =>
      /served \/assets\/[a-z]{2}-[A-Z]{2}-[\w-]+\.js/.test(logSince(logStart)),
    );
    await sleep(2000);
    assert.deepEqual(viewLoads(logStart), []);

    await panel.ask("call", { service, method: "Activate" });
    await waitFor("the settings view to be loaded", () => viewLoads(logStart).length > 0);
    // Shown again while shown, and drawn again: the module is not asked for again.
    await sleep(1000);
    await panel.ask("call", { service, method: "Activate" });
    await sleep(1000);
    assert.equal(viewLoads(logStart).length, 1);
  });
});
