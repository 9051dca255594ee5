// The tray icon as a panel sees it over D-Bus, its menu driving the program, the quit path, and
// one instance per session. A small stand-in panel (sni.py) serves the StatusNotifierWatcher and
// reads the item and its dbusmenu menu the way a real panel does.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import {
  alive,
  binary,
  descendants,
  killAll,
  launch,
  shownWindowOf,
  sleep,
  storeStartHidden,
  waitFor,
} from "./harness.mjs";
import { itemOf, registeredItem, rows, startPanel } from "./panel.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);
const configHome = process.env.XDG_CONFIG_HOME ?? `${process.env.HOME}/.config`;
const stateFile = resolve(configHome, "com.Dusklight.cn/.window-state.json");

/** The program started directly, as a user or a login session starts it. */
function startProgram(args = []) {
  const child = spawn(binary, args, { stdio: ["ignore", "pipe", "pipe"] });
  const program = { pid: child.pid, out: "", err: "", exit: undefined, startedAt: Date.now() };
  child.stdout.on("data", (chunk) => (program.out += chunk));
  child.stderr.on("data", (chunk) => (program.err += chunk));
  child.on("exit", (code, signal) => (program.exit = { code, signal, at: Date.now() }));
  program.frozen = [];
  program.close = async () => {
    // Stopped children outlive their parent and are no longer found under it.
    const pids = [...new Set([...descendants(child.pid), child.pid, ...program.frozen])].filter(
      alive,
    );
    // SIGKILL too reaches a stopped process.
    await killAll(pids, 1000);
  };
  return program;
}

/** icons/icon (RGBA) as a StatusNotifierItem image (ARGB, network byte order). */
function expectedPixmap() {
  const rgba = readFileSync(resolve(here, "../../icons/icon"));
  const argb = Buffer.alloc(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return [[48, 48, argb.toString("base64")]];
}

const pageState = () => ({ visible: document.visibilityState, focused: document.hasFocus() });

describe("the tray icon", { timeout: 60_000 }, () => {
  let panel, app, service;
  before(async () => {
    panel = await startPanel();
    // Earlier suites of the same session may have left another language stored, or switching
    // on (which could change the desktop, and the switch's caption, during the suite).
    app = await launch({ hidden: true, record: { language: "en_US", open: false, rcrl: false } });
    service = await registeredItem(panel, app.pid);
  });
  after(async () => {
    await app?.close();
    await panel?.close();
  });

  test("shows the window icon, and the page's captions and tooltip in the stored language", async () => {
    // The host starts with its own tooltip and a menu of "show" and "quit"; the page replaces
    // them as soon as its texts have loaded.
    await waitFor("the page's tooltip", async () =>
      (await panel.ask("props", { service })).props.ToolTip[2].startsWith(
        "Dusklight - App \nTime: ",
      ),
    );
    const { props } = await panel.ask("props", { service });
    const { times } = await app.settings();
    const light = await app.call(() => matchMedia("(prefers-color-scheme: light)").matches);
    assert.deepEqual(
      {
        Category: props.Category,
        Status: props.Status,
        Title: props.Title,
        ItemIsMenu: props.ItemIsMenu,
        Menu: props.Menu,
        ToolTip: props.ToolTip,
      },
      {
        Category: "ApplicationStatus",
        Status: "Active",
        Title: "Dusklight",
        ItemIsMenu: false,
        Menu: "/MenuBar",
        ToolTip: ["", [], `Dusklight - App \nTime: ${times[0]} - ${times[1]}`, ""],
      },
    );
    assert.deepEqual(props.IconPixmap, expectedPixmap());
    const { layout } = await panel.ask("layout", { service });
    assert.deepEqual(rows(layout), [
      "Show",
      `Switch to ${light ? "dark" : "light"}`,
      "---",
      "Quit",
    ]);
  });

  test("takes the page's captions and tooltip, the whole menu each time", async () => {
    const tooltip = "Dusklight\n" + "月".repeat(200);
    const update = (captions) => app.invoke("update_tray_menu_item_title", captions);
    assert.deepEqual(
      await update({ quit: "Quit", show: "Show", tooltip: "first", switch: "Switch" }),
      { value: null },
    );
    assert.deepEqual(await update({ quit: "Quit_now", show: "Show", tooltip, switch: "" }), {
      value: null,
    });

    const { layout } = await panel.ask("layout", { service });
    // An underscore is shown as such, not taken as a mnemonic mark.
    assert.deepEqual(rows(layout), ["Show", "", "---", "Quit__now"]);
    const { props } = await panel.ask("props", { service });
    assert.equal(props.ToolTip[2], "Dusklight\n" + "月".repeat(117));
    const { signals } = await panel.ask("signals", { service });
    assert.ok(signals.filter((name) => name === "NewToolTip").length >= 2, String(signals));
  });

  test("sends the page 'switch' from an item without a caption", async () => {
    await app.call(() => {
      window.__heard = [];
      const handler = window.__DUSKLIGHT__.transformCallback((message) =>
        window.__heard.push(message.payload),
      );
      return window.__DUSKLIGHT__.invoke("event:listen", { event: "switch", handler });
    });
    const { layout } = await panel.ask("layout", { service });
    const blank = layout.children.find((row) => row.props.label === "");
    await panel.ask("click", { service, id: blank.id });
    assert.deepEqual(
      await waitFor("the page to hear 'switch'", () =>
        app.call(() => (window.__heard.length > 0 ? window.__heard : null)),
      ),
      ["switch"],
    );
  });

  // Last: it shows the window.
  test("brings the window forward on Activate", async () => {
    assert.equal((await app.call(pageState)).visible, "hidden");
    await panel.ask("call", { service, method: "Activate" });
    await waitFor("the window to be shown and focused", async () => {
      const state = await app.call(pageState);
      return state.visible === "visible" && state.focused;
    });
    // The page, which drew nothing while hidden, builds its views again: every row of the
    // fixed range.
    await waitFor("the settings rows", () =>
      app.call(() => document.querySelectorAll("[data-row]").length === 7),
    );
  });
});

describe("quit", { timeout: 60_000 }, () => {
  let program, panel;
  afterEach(async () => {
    await program?.close();
    await panel?.close();
  });

  test("registers late, then ends with status 0 three seconds after 'quit' while the page cannot answer", async () => {
    program = startProgram();
    await waitFor("the line about the missing watcher", () =>
      program.err.includes("No StatusNotifierWatcher on the session bus"),
    );
    panel = await startPanel();
    const service = await registeredItem(
      panel,
      program.pid,
      "the item to register with the late watcher",
    );

    // Freeze the page's processes: nothing the page could do reaches the host.
    const isWebProcess = (pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("WebKitWebProcess");
      } catch {
        return false;
      }
    };
    await waitFor("the web process", () => descendants(program.pid).some(isWebProcess));
    program.frozen = descendants(program.pid);
    for (const pid of program.frozen) process.kill(pid, "SIGSTOP");

    // "quit" is the last row of the start menu and of the page's, whose captions may have come
    // in before the page was frozen.
    const { layout } = await panel.ask("layout", { service });
    const clickedAt = Date.now();
    await panel.ask("click", { service, id: layout.children.at(-1).id });
    const exit = await waitFor("the program to end", () => program.exit, 8000);
    const waited = exit.at - clickedAt;
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
    assert.ok(waited > 2800 && waited < 5000, `ended ${waited} ms after 'quit'`);
    assert.match(program.out, /^通知前端关闭应用\.\.\.$/m);
  });
});

describe("quit while the page answers", { timeout: 60_000 }, () => {
  let program, panel;
  afterEach(async () => {
    await program?.close();
    await panel?.close();
  });

  test("the page hides the window, saves its place and destroys it, and the program ends with status 0", async () => {
    rmSync(stateFile, { force: true });
    panel = await startPanel();
    program = startProgram();
    const service = itemOf(program.pid);
    // The page's captions in the tray tell that it has started and hears the host.
    await waitFor(
      "the page's tooltip",
      async () =>
        (await panel.ask("items")).items.includes(service) &&
        (await panel.ask("props", { service })).props.ToolTip[2].startsWith("Dusklight - App "),
      15_000,
    );
    const { layout } = await panel.ask("layout", { service });
    // The last item quits, whatever language its caption is in.
    await panel.ask("click", { service, id: layout.children.at(-1).id });
    const exit = await waitFor("the program to end", () => program.exit, 8000);
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
    assert.equal(JSON.parse(readFileSync(stateFile, "utf8")).main.visible, false);
  });
});

describe("one instance per session", { timeout: 60_000 }, () => {
  const started = [];
  afterEach(async () => {
    for (const one of started.splice(0)) await one.close();
  });

  test("a second launch ends with status 0 and brings the running window forward", async () => {
    const app = await launch({ hidden: true });
    started.push(app);
    assert.equal((await app.call(pageState)).visible, "hidden");

    // A hand-over of the wrong shape is refused by the bus and changes nothing.
    await assert.rejects(
      run(
        "dbus-send",
        [
          "--session",
          "--print-reply",
          "--dest=com.Dusklight.cn",
          "/com/Dusklight/cn",
          "com.Dusklight.cn.SingleInstance.HandOver",
          "string:not-a-command-line",
        ],
        { timeout: 5000 },
      ),
      /InvalidArgs/,
    );
    await sleep(300);
    assert.equal((await app.call(pageState)).visible, "hidden");

    const second = startProgram(["extra", "arguments"]);
    started.push(second);
    const exit = await waitFor("the second launch to end", () => second.exit, 10_000);
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
    assert.ok(exit.at - second.startedAt < 5000, `took ${exit.at - second.startedAt} ms`);
    assert.doesNotMatch(second.err, /StatusNotifierWatcher/, "the second launch made a tray icon");
    await waitFor("the first window to be shown and focused", async () => {
      const state = await app.call(pageState);
      return state.visible === "visible" && state.focused;
    });
  });

  test("a launch during the first one's start-up shows the window once it exists", async () => {
    await storeStartHidden();
    // The process that owns the program's bus name, or undefined while nobody does.
    const owner = () =>
      run(
        "gdbus",
        [
          "call",
          "--session",
          "--dest=org.freedesktop.DBus",
          "--object-path=/org/freedesktop/DBus",
          "--method=org.freedesktop.DBus.GetConnectionUnixProcessID",
          "com.Dusklight.cn",
        ],
        { timeout: 5000 },
      ).then(
        ({ stdout }) => Number(/uint32 (\d+)/.exec(stdout)?.[1]),
        () => undefined,
      );
    await waitFor(
      "the earlier instance to leave the bus",
      async () => (await owner()) === undefined,
    );
    const first = startProgram();
    started.push(first);
    // Held still as soon as it owns the program's bus name, long before its window exists: the
    // second launch's hand-over waits in its queue.
    await run("gdbus", ["wait", "--session", "--timeout", "10", "com.Dusklight.cn"], {
      timeout: 15_000,
    });
    process.kill(first.pid, "SIGSTOP");
    first.frozen = [first.pid];
    assert.equal(await owner(), first.pid);
    const second = startProgram();
    started.push(second);
    await sleep(500);
    assert.equal(second.exit, undefined, "the hand-over did not wait for the first launch");
    process.kill(first.pid, "SIGCONT");

    const exit = await waitFor("the second launch to end", () => second.exit, 10_000);
    assert.equal(exit.code, 0, second.err);
    await waitFor("the first launch's window to be shown", () => shownWindowOf(first.pid), 15_000);
  });

  test("ten launches at once leave exactly one running", async () => {
    const launches = Array.from({ length: 10 }, () => startProgram());
    started.push(...launches);
    await waitFor(
      "nine launches to end",
      () => launches.filter((one) => one.exit).length >= 9,
      30_000,
    );
    await sleep(500);
    const ended = launches.filter((one) => one.exit);
    assert.equal(ended.length, 9);
    for (const one of ended) assert.equal(one.exit.code, 0, one.err);
    const survivor = launches.find((one) => !one.exit);
    assert.ok(alive(survivor.pid));
  });
});
