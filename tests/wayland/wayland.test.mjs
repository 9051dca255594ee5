// The settings window under Wayland: a headless sway (tests/wayland/run.sh starts it) with no
// input devices, so the window never gets the keyboard focus, and no focus for the program's window
// when it maps; the program runs with GDK_BACKEND=wayland. There the compositor places windows (GTK
// cannot learn where a window is) and decides about the focus: a window gets it when it presents
// an activation token, which serves one request.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

import { binary, killAll, launch, waitFor, windowStateFile } from "../system/harness.mjs";
import { registeredItem, startPanel } from "../system/panel.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const identifier = "com.Dusklight.cn";
const shots = process.env.WAYLAND_SHOTS ?? resolve(process.env.HOME ?? ".", "wayland-screenshots");

async function sway(...command) {
  const { stdout } = await run("swaymsg", command, { timeout: 5000 });
  return JSON.parse(stdout);
}

/** The program's window as sway has it: {visible, focused, rect}, or undefined when unmapped. */
async function swayWindow() {
  const walk = (node) =>
    node.app_id === identifier
      ? node
      : [...(node.nodes ?? []), ...(node.floating_nodes ?? [])].map(walk).find(Boolean);
  const found = walk(await sway("-t", "get_tree"));
  return found && { visible: found.visible, focused: found.focused, rect: found.rect };
}

/** The compositor's picture of the window, for a person to look at. */
async function screenshot(name) {
  const shown = await swayWindow();
  assert.ok(shown?.visible, "no window to take a picture of");
  const { x, y, width, height } = shown.rect;
  mkdirSync(shots, { recursive: true });
  const file = resolve(shots, name);
  await run("grim", ["-g", `${x},${y} ${width}x${height}`, file], { timeout: 10_000 });
  return file;
}

/** What the page shows: whether its document can be seen, and the settings rows it drew. */
const drawn = () => ({
  visible: document.visibilityState,
  rows: document.querySelectorAll("[data-row]").length,
  dark: matchMedia("(prefers-color-scheme: dark)").matches,
});

/** A token from the compositor, asked for as a launcher asks for one before it starts a program. */
async function activationToken() {
  const { stdout } = await run("/usr/bin/python3", [resolve(here, "launcher_token.py")], {
    timeout: 10_000,
  });
  return stdout.trim();
}

/** A plain GTK window the user works in: the first window of the workspace, so it has the focus. */
function startRival() {
  const child = spawn(
    "/usr/bin/python3",
    [
      "-c",
      `import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title="rival")
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()`,
    ],
    { stdio: "ignore" },
  );
  return { close: () => killAll([child.pid], 1000) };
}

/** The program started directly, as a launcher starts it; resolves with its exit and output. */
function startProgram(env) {
  const child = spawn(binary, [], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...env },
  });
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  child.stderr.on("data", (chunk) => (out += chunk));
  return new Promise((done) => child.on("exit", (code) => done({ code, out })));
}

// What the program asked of the compositor's activation protocol (WAYLAND_DEBUG lines).
const activations = (log) => log.match(/xdg_activation_v1@\d+\.activate\("[^"]*"/g) ?? [];
const tokenRequests = (log) => log.match(/xdg_activation_v1@\d+\.get_activation_token\(/g) ?? [];

describe("under Wayland", { timeout: 110_000 }, () => {
  let panel, rival, app, service;
  before(async () => {
    panel = await startPanel();
    rival = startRival();
    await waitFor("the other window to have the focus", async () => {
      const tree = await sway("-t", "get_tree");
      const focused = (node) =>
        node.focused ? node : [...(node.nodes ?? [])].map(focused).find(Boolean);
      return focused(tree)?.name === "rival";
    });
    // The program logs its side of the Wayland protocol, to count its activation requests.
    app = await launch({ env: { WAYLAND_DEBUG: "client" } });
    service = await registeredItem(panel, app.pid);
  });
  after(async () => {
    await app?.close();
    await rival?.close();
    await panel?.close();
  });

  const close = async () => {
    await app.invoke("window:close");
    await waitFor("the window to go", async () => !(await swayWindow()));
    await waitFor(
      "the page to be hidden",
      async () => (await app.call(drawn)).visible === "hidden",
    );
  };

  test("a window shown from the tray without the focus draws its page", async () => {
    await waitFor("the window to be mapped", swayWindow);
    assert.equal((await app.call(drawn)).visible, "visible");
    await close();

    // The panel's click carries no token and the compositor gives no focus: the page cannot wait
    // for a focus change to show itself.
    await sway("focus_on_window_activation", "none");
    try {
      await panel.ask("call", { service, method: "Activate" });
      await waitFor("the window to be mapped", swayWindow);
      const page = await waitFor("the page to be drawn", async () => {
        const now = await app.call(drawn);
        return now.visible === "visible" && now.rows > 0 && now;
      });
      assert.ok(page.rows >= 6, `only ${page.rows} rows`);
      assert.equal((await swayWindow()).focused, false);
      assert.equal(await app.call(() => document.hasFocus()), false);
    } finally {
      await sway("focus_on_window_activation", "focus");
    }

    // Pictures in both modes, for a person to look at.
    for (const scheme of ["prefer-light", "prefer-dark"]) {
      await run("gsettings", ["set", "org.gnome.desktop.interface", "color-scheme", scheme]);
      const dark = scheme === "prefer-dark";
      await waitFor(`the page in ${scheme}`, async () => (await app.call(drawn)).dark === dark);
      await new Promise((done) => setTimeout(done, 500));
      const file = await screenshot(`wayland-${dark ? "dark" : "light"}.png`);
      assert.ok(readFileSync(file).length > 1000);
    }
  });

  test("a close stores no position the toolkit cannot know, and keeps one an X11 session saved", async () => {
    const stored = () => JSON.parse(readFileSync(windowStateFile, "utf8")).main;
    if (!(await swayWindow())) await panel.ask("call", { service, method: "Activate" });
    await waitFor("the window to be mapped", swayWindow);
    await close();
    const first = stored();
    assert.deepEqual(
      ["x", "y", "prev_x", "prev_y"].filter((key) => key in first),
      [],
      JSON.stringify(first),
    );
    assert.equal(first.visible, false);
    assert.ok(first.width > 0 && first.height > 0);

    // As an X11 session of the same user would have left it.
    const x11 = { ...first, x: 321, y: 123, prev_x: 321, prev_y: 123 };
    writeFileSync(windowStateFile, JSON.stringify({ main: x11 }));
    await panel.ask("call", { service, method: "Activate" });
    await waitFor("the window to be mapped", swayWindow);
    await close();
    assert.deepEqual(stored(), x11);
  });

  // A show with a token: the window comes forward with the focus, the program activated it once,
  // with that token, and asked for no token of its own.
  const comesForwardOnce = async (token, bringIt) => {
    const before = app.driverLog().length;
    await bringIt();
    await waitFor("the window to come forward with the focus", async () => {
      const shown = await swayWindow();
      return shown?.visible && shown.focused;
    });
    // Late requests would show up here too.
    await new Promise((done) => setTimeout(done, 1000));
    const log = app.driverLog().slice(before);
    assert.equal(activations(log).length, 1, activations(log).join("\n"));
    assert.ok(activations(log)[0].includes(`"${token}"`), activations(log)[0]);
    assert.deepEqual(tokenRequests(log), []);
    await waitFor("the page to be drawn", async () => {
      const now = await app.call(drawn);
      return now.visible === "visible" && now.rows > 0;
    });
  };

  test("a second launch with a launcher's token, then the tray with a panel's, each activate once with it", async () => {
    assert.equal(await swayWindow(), undefined);
    const token = await activationToken();
    assert.match(token, /\S/);
    await comesForwardOnce(token, async () => {
      const second = await startProgram({ XDG_ACTIVATION_TOKEN: token });
      assert.equal(second.code, 0, second.out);
    });

    // The same from the tray, with the panel's token for the click.
    await close();
    const clicked = await activationToken();
    await comesForwardOnce(clicked, () => panel.ask("activate", { service, token: clicked }));
  });
});
