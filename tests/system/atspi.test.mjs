// The settings window as a screen reader finds it: the real program's accessible objects and
// events, read over the session's AT-SPI bus with pyatspi (tests/system/atspi.py), as Orca reads
// them. The names of the title bar's radio buttons, names that follow a change of language with
// no new show of the window, the sun-data error and the fetch said as the window's notifications,
// the focus on a named control as the window comes forward, and no object that takes the focus
// without a name.
//
// The session's programs do not talk to assistive technology (NO_AT_BRIDGE=1, with-session.sh);
// the program started here does. Sun mode reaches the fake weather service on 127.0.0.1:443, as
// for sun_mode.test.mjs.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { readBuildSettings, startFakeWeather } from "../fakes/qweather.mjs";
import {
  binary,
  descendants,
  launch,
  sleep,
  startWindowManager,
  stopServices,
  waitFor,
} from "./harness.mjs";

const run = promisify(execFile);
const atspi = resolve(dirname(fileURLToPath(import.meta.url)), "atspi.py");

/** The program's accessible objects, in tree order: role, name, states, attributes, depth. */
async function tree(app) {
  const { stdout } = await run("/usr/bin/python3", [atspi, "tree", String(app.pid)], {
    timeout: 60_000,
    maxBuffer: 16 << 20,
  });
  return JSON.parse(stdout);
}

/**
 * Listens to the program and its web process for `seconds`; `events` fills as they come.
 * `until(what, seen, done)` waits up to 10 s for `done(seen())`, and a failure says what `seen`
 * found by then; `stop()` resolves once the listener has stopped.
 */
async function listen(app, seconds) {
  const pids = [app.pid, ...descendants(app.pid)].map(String);
  const child = spawn("/usr/bin/python3", [atspi, "listen", String(seconds), ...pids], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const events = [];
  let buffered = "";
  let ready = false;
  child.stdout.on("data", (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      if (line === "ready") ready = true;
      else if (line) events.push(JSON.parse(line));
    }
  });
  const ended = new Promise((done) => child.on("exit", done));
  await waitFor("the listener to be ready", () => ready, 20_000);
  return {
    events,
    async until(what, seen, done) {
      await waitFor(what, () => done(seen()), 10_000).catch((error) => {
        throw new Error(`${error.message}; heard: ${JSON.stringify(seen())}`);
      });
    },
    async stop() {
      child.kill();
      await ended;
    },
  };
}

/** The page started again on `record`, shown, with its texts drawn. */
async function showWith(app, record) {
  await app.restartPageWith({ StartShow: true, open: false, Skipversion: "9.9.9", ...record });
  await app.show();
  const tag = record.language.replace("_", "-");
  await waitFor(`the ${tag} window`, () =>
    app.call(
      (t) =>
        document.documentElement.lang === t &&
        [...document.querySelectorAll("[data-row] > span")].every((s) => s.textContent !== ""),
      tag,
    ),
  );
  await sleep(500);
}

const radiosOf = (nodes, group) => {
  const at = nodes.findIndex((n) => n.name === group && n.role === "panel");
  const radios = [];
  for (let i = at + 1; i < nodes.length && nodes[i].depth > nodes[at].depth; i += 1)
    if (nodes[i].role === "radio button") radios.push(nodes[i].name);
  return radios;
};

describe("the settings window over AT-SPI", { timeout: 300_000 }, () => {
  let weather;
  let app;
  before(async () => {
    weather = await startFakeWeather({ ...readBuildSettings(dirname(binary)), waitMs: 20_000 });
    app = await launch({ env: { NO_AT_BRIDGE: "0" } });
  });
  after(async () => {
    await app?.close();
    await weather?.close();
    // The bus the program started for assistive technology goes too: the suites after this one
    // run without it, as before.
    await stopServices(["org.a11y.Bus"]);
  });

  test("the radios are named by their words alone, and nothing takes the focus unnamed", async () => {
    for (const [language, mode, names] of [
      ["en_US", "Color mode", ["Dark", "Light"]],
      ["ja_JP", "カラーモード", ["ダーク", "ライト"]],
    ]) {
      await showWith(app, { language, rcrl: false });
      const nodes = await tree(app);
      assert.deepEqual(radiosOf(nodes, mode), names, language);
      // The web engine's own frame round the document holds the focus for it and has no name
      // that a page or the host can give; the keyboard never stops on it (Tab from the last
      // control goes to the first).
      const documentAt = nodes.findIndex((n) => n.role === "document web");
      const frame = nodes[documentAt - 1];
      assert.equal(frame?.role, "scroll pane");
      assert.deepEqual(
        nodes.filter((n) => n !== frame && n.states.includes("focusable") && n.name.trim() === ""),
        [],
        `${language}: focusable objects without a name`,
      );
    }
  });

  // The web engine tells of no focus as its window is activated: a screen reader used to be left
  // on the web view itself, which has no name ("grayed"). Only a window manager gives the window
  // the focus as a desktop does: without one the page holds it from the start.
  test("the window coming forward gives the focus to a named control, and says so", async () => {
    const wm = await startWindowManager();
    const heard = await listen(app, 60);
    try {
      await showWith(app, { language: "en_US", rcrl: false });
      await app.call(() => document.activeElement?.blur());
      const { stdout } = await run("xdotool", [
        "search",
        "--onlyvisible",
        "--pid",
        String(app.pid),
      ]);
      const window = stdout.trim().split("\n")[0];
      await run("xdotool", ["windowactivate", "--sync", window], { timeout: 5000 });
      const focused = () =>
        heard.events
          .filter((e) => e.type === "object:state-changed:focused" && e.detail === 1)
          .map((e) => `${e.source.role}: ${e.source.name}`);
      await heard.until("the switch focused", focused, (f) => f.includes("toggle button: Enable"));
    } finally {
      await heard.stop();
      await wm.close();
    }
  });

  test("a change of language gives objects named in the new language, with no new show", async () => {
    await showWith(app, { language: "en_US", rcrl: false });
    const heard = await listen(app, 60);
    try {
      await app.call(() => document.querySelector('[aria-haspopup="menu"]').click());
      await waitFor("the language menu", () =>
        app.call(() => document.querySelector('.ant-dropdown [lang="ja-JP"]') !== null),
      );
      await app.call(() =>
        document.querySelector('.ant-dropdown [lang="ja-JP"]').closest("li").click(),
      );
      await waitFor("the Japanese texts", () =>
        app.call(() => document.documentElement.lang === "ja-JP"),
      );
      // The web engine tells nothing when a control's text changes: a screen reader hears of
      // new names only through new objects.
      const added = () =>
        heard.events
          .filter((e) => e.type.startsWith("object:children-changed:add") && e.child)
          .map((e) => `${e.child.role}: ${e.child.name}`);
      await heard.until("new objects named in Japanese", added, (a) =>
        ["toggle button: 有効", "combo box: 日本語", "radio button: ライト"].every((want) =>
          a.includes(want),
        ),
      );
    } finally {
      await heard.stop();
    }
    const nodes = await tree(app);
    assert.deepEqual(radiosOf(nodes, "カラーモード"), ["ダーク", "ライト"]);
  });

  test("the sun-data error and the fetch are said as the window's notifications, once", async () => {
    // A city with no coordinates: without the site's sun times nothing stands in for them.
    await showWith(app, {
      language: "en_US",
      rcrl: false,
      city: { id: "101010100", name: "北京市 - 北京" },
    });
    weather.scenario = "no-sun";
    const heard = await listen(app, 60);
    try {
      await app.call(() => document.querySelector('[aria-label="Sunrise to Sunset"]').click());
      // A screen reader says a notification as it comes up, as it does the desktop's own.
      const said = () =>
        heard.events
          .filter(
            (e) =>
              e.type === "object:state-changed:showing" &&
              e.detail === 1 &&
              e.source.role === "notification",
          )
          .map((e) => e.source.name);
      await heard.until("the error said", said, (s) =>
        s.includes("Failed to get sunrise/sunset data!"),
      );
      assert.deepEqual(said(), [
        "Getting sunrise and sunset…",
        "Failed to get sunrise/sunset data!",
      ]);
      // Not said a second time through the page's live regions.
      const inRegions = heard.events.filter((e) => e.live && e.child?.text);
      assert.deepEqual(inRegions, []);
    } finally {
      weather.scenario = "normal";
      await heard.stop();
    }
    // The page-wide spinner's wrapper is no live region: only the two regions are.
    const nodes = await tree(app);
    const live = nodes.filter((n) => n.attributes.live).map((n) => n.attributes.live);
    assert.deepEqual(live.sort(), ["assertive", "polite"]);
    // The words leave the screen reader's view with the pop-up message.
    await waitFor(
      "the notification to go",
      async () =>
        !(await tree(app)).some((n) => n.role === "notification" && n.states.includes("showing")),
      10_000,
    );
  });
});
