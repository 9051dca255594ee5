// The settings window under a real window manager. openbox runs on the test's display: it keeps
// a window from taking the focus unless the request can be traced to a recent user action, and
// it places the windows it maps. A second program plays the window the user is busy in. The
// page does its own part: on a close request it hides the window and its webview and saves the
// window state; when the window gains the focus it shows its webview again.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";

import {
  activeWindow,
  binary,
  gsettingsGet,
  gsettingsSet,
  killAll,
  launch,
  startWindowManager,
  waitFor,
  windowPid,
  windowPlace,
  windowStateFile,
  xprop,
} from "./harness.mjs";
import { registeredItem, startPanel } from "./panel.mjs";

// A plain GTK window that takes the focus when it starts and, on "click", gets a real left click
// (through the XTEST extension, as if from the mouse), so the window manager sees the user busy
// in it. It answers each request with one JSON line.
const RIVAL = String.raw`
import ctypes, json, sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)

def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()

window = Gtk.Window(title="rival")
window.set_default_size(300, 200)
window.move(900, 500)

def on_map(widget, event):
    gdk_window = widget.get_window()
    widget.present_with_time(GdkX11.x11_get_server_time(gdk_window))
    say({"xid": gdk_window.get_xid()})
    return False

def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    x, y = window.get_window().get_origin()[1:]
    xtst.XTestFakeMotionEvent(display, -1, x + 50, y + 50, 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XSync(display, 0)
    say({"clicked": True})
    return True

window.connect("map-event", on_map)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
window.show_all()
Gtk.main()
`;

async function startRival() {
  const child = spawn("/usr/bin/python3", ["-c", RIVAL], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => lines.push(JSON.parse(line)));
  const next = () => waitFor("the other window to answer", () => lines.shift());
  const rival = {
    xid: undefined,
    /** A left click in the window, as the user would make it. */
    async click() {
      const before = await userTime(rival.xid);
      child.stdin.write("click\n");
      await next();
      // The window notes the click once its toolkit has read it.
      return waitFor("the other window to note the click", async () => {
        const now = await userTime(rival.xid);
        return now !== before && now;
      });
    },
    close: () => killAll([child.pid], 1000),
  };
  try {
    rival.xid = (await next()).xid;
    await waitFor(
      "the other window to have the focus",
      async () => (await activeWindow()) === rival.xid,
    );
  } catch (error) {
    await rival.close();
    throw error;
  }
  return rival;
}

/**
 * When the user last used X window `id`, as it tells the window manager: _NET_WM_USER_TIME, on
 * the window itself or on the one its _NET_WM_USER_TIME_WINDOW names; 0 when it says nothing.
 */
async function userTime(id) {
  const holder = await xprop("_NET_WM_USER_TIME_WINDOW", id).catch(() => undefined);
  let latest = 0;
  for (const where of holder?.startsWith("0x") ? [id, holder] : [id]) {
    const value = Number(await xprop("_NET_WM_USER_TIME", where).catch(() => undefined));
    if (Number.isFinite(value) && value > latest) latest = value;
  }
  return latest;
}

/** The X window the window manager manages for process `pid`, or undefined. */
async function clientOf(pid) {
  const list = (await xprop("_NET_CLIENT_LIST")) ?? "";
  for (const id of list.match(/0x[0-9a-f]+/g) ?? []) {
    if ((await windowPid(id)) === pid) return Number.parseInt(id, 16);
  }
  return undefined;
}

const pageState = () => ({ visible: document.visibilityState, focused: document.hasFocus() });

describe("under a window manager", { timeout: 90_000 }, () => {
  let wm, panel, app, rival, service;
  // Our window's X id, once it has been shown.
  let xid;
  // Where the user leaves the window: well away from the centre GTK would put it.
  const place = { x: 137, y: 91 };
  before(async () => {
    wm = await startWindowManager();
    panel = await startPanel();
    // With switching left on by an earlier suite, the page could switch the desktop at start or
    // at one of its moments during this suite.
    app = await launch({ hidden: true, record: { open: false, rcrl: false, language: "en_US" } });
    await gsettingsSet("color-scheme", "default");
    service = await registeredItem(panel, app.pid);
    rival = await startRival();
  });
  after(async () => {
    await app?.close();
    await rival?.close();
    await panel?.close();
    await wm?.close();
  });

  /** Clicks the row at `index` of the tray menu as it is now ("show" is always the first). */
  const clickRow = async (index) => {
    const { layout } = await panel.ask("layout", { service });
    await panel.ask("click", { service, id: layout.children[index].id });
  };

  /** The user was just busy in the other window; our window must still come forward. */
  const comesForward = async (how) => {
    await waitFor(`the window to take the focus after ${how}`, async () => {
      const active = await activeWindow();
      return active !== 0 && (await windowPid(active)) === app.pid;
    });
    await waitFor(`the page to be visible with the focus after ${how}`, async () => {
      const state = await app.call(pageState);
      return state.visible === "visible" && state.focused;
    });
    assert.deepEqual(await app.invoke("window:is_focused", { label: "main" }), { value: true });
  };

  /** A new start, hidden, activated from the tray while the user is busy elsewhere: its place. */
  const startAndActivate = async (how) => {
    app = await launch({ hidden: true });
    service = await registeredItem(panel, app.pid);
    await rival.click();
    await panel.ask("call", { service, method: "Activate" });
    await comesForward(how);
    return windowPlace(await clientOf(app.pid));
  };

  test("the tray's Activate gives the window the focus though the user was busy elsewhere", async () => {
    assert.equal((await app.call(pageState)).visible, "hidden");
    const clickedAt = await rival.click();
    assert.equal(await activeWindow(), rival.xid);
    await panel.ask("call", { service, method: "Activate" });
    await comesForward("Activate");
    xid = await clientOf(app.pid);
    // What a stricter window manager weighs: the request is newer than the user's last action
    // elsewhere (a window that says 0 asks never to be focused when it is mapped).
    const ours = await userTime(xid);
    assert.ok(
      ours > clickedAt,
      `our window says ${ours}, the click in the other was at ${clickedAt}`,
    );
  });

  test("a closed window comes back from the tray where the user left it", async () => {
    assert.ok(xid, "the window manager does not manage the window");
    // WebDriver moves the window as a user's drag would: the window manager is asked to.
    await fetch(`${app.base}/session/${app.sessionId}/window/rect`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(place),
    });
    await waitFor("the window to move", async () => {
      const now = await windowPlace(xid);
      return now.x === place.x && now.y === place.y;
    });

    assert.deepEqual(await app.invoke("window:close", { label: "main" }), { value: null });
    await waitFor("the window to be hidden", async () => !(await windowPlace(xid)).mapped);
    await waitFor(
      "the page to be hidden",
      async () => (await app.call(pageState)).visible === "hidden",
    );
    const stored = await waitFor("the window's place in the store", () => {
      try {
        const main = JSON.parse(readFileSync(windowStateFile, "utf8")).main;
        return main.visible === false ? main : undefined;
      } catch {
        return undefined;
      }
    });
    assert.deepEqual({ x: stored.x, y: stored.y }, place);

    await rival.click();
    await clickRow(0);
    await comesForward("the menu's first row");
    const shown = await windowPlace(xid);
    assert.deepEqual({ x: shown.x, y: shown.y }, place);
  });

  test("a second launch hands over its launcher's token and the window comes forward with it", async () => {
    await app.invoke("window:close", { label: "main" });
    await waitFor("the window to be hidden", async () => !(await windowPlace(xid)).mapped);
    // The launcher's startup-notification id, stamped just after the user's click elsewhere.
    const launchedAt = (await rival.click()) + 1;
    const token = `dusklight-test-${process.pid}_TIME${launchedAt}`;
    const second = spawn(binary, ["from-the-launcher"], {
      stdio: "ignore",
      env: { ...process.env, DESKTOP_STARTUP_ID: token },
    });
    const exit = await new Promise((done) => second.on("exit", (code) => done(code)));
    assert.equal(exit, 0);
    await comesForward("the second launch");
    const startupId = await xprop("_NET_STARTUP_ID", xid);
    assert.equal(startupId, JSON.stringify(token));
    assert.equal(await userTime(xid), launchedAt);
  });

  test("the tray's switch goes the other way after another program changed the mode while hidden", async () => {
    await app.invoke("window:close", { label: "main" });
    await waitFor(
      "the page to be hidden",
      async () => (await app.call(pageState)).visible === "hidden",
    );
    assert.equal(await gsettingsGet("color-scheme"), "default");

    await gsettingsSet("color-scheme", "prefer-dark");
    await waitFor("the page's colour-scheme query to turn dark", () =>
      app.call(() => matchMedia("(prefers-color-scheme: dark)").matches),
    );
    // show, switch, a separator, quit, under the page's captions.
    await waitFor("the page's tray menu", async () => {
      const { layout } = await panel.ask("layout", { service });
      return layout.children.length === 4;
    });
    await clickRow(1);
    await waitFor(
      "the switch to light",
      async () => (await gsettingsGet("color-scheme")) === "default",
      10_000,
    );
  });

  test("the next start puts the window back where it was before it first shows", async () => {
    const { main } = JSON.parse(readFileSync(windowStateFile, "utf8"));
    assert.deepEqual({ x: main.x, y: main.y }, place);
    await app.close();
    // The page restores the stored state at start, while the window is still hidden.
    const shown = await startAndActivate("Activate in the new start");
    assert.deepEqual({ x: shown.x, y: shown.y }, place);
  });

  test("a place saved on a monitor that is gone is shown on the one that is there", async () => {
    const states = JSON.parse(readFileSync(windowStateFile, "utf8"));
    Object.assign(states.main, { x: 3000, y: 2000, prev_x: 3000, prev_y: 2000 });
    await app.close();
    writeFileSync(windowStateFile, JSON.stringify(states));
    const shown = await startAndActivate("Activate with a place off the screen");
    // Xvfb's one screen is 1280x800.
    assert.ok(shown.x >= 0 && shown.x + shown.width <= 1280, JSON.stringify(shown));
    assert.ok(shown.y >= 0 && shown.y + shown.height <= 800, JSON.stringify(shown));
    // The store keeps what was saved until the window is saved again.
    assert.equal(JSON.parse(readFileSync(windowStateFile, "utf8")).main.x, 3000);
  });
});
