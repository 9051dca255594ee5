// Drives the real dusklight binary through WebKitWebDriver's HTTP interface. Meant to run inside
// scripts/with-session.sh, which gives it a private display, session bus and settings store.
//
// Every wait here has a deadline and fails when it passes; close() never throws and always leaves
// no driver and no dusklight process behind.

import { execFile, spawn } from "node:child_process";
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { basename, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

/** The binary under test: $DUSKLIGHT_BINARY, or the test build's. */
export const binary = process.env.DUSKLIGHT_BINARY ?? resolve(repo, "build-test/dusklight");

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

/** Polls `probe` until it returns something truthy; throws `what` with the last value after `ms`. */
export async function waitFor(what, probe, ms = 5000, every = 50) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline)
      throw new Error(
        `timed out after ${ms} ms waiting for ${what} (last: ${JSON.stringify(last)})`,
      );
    await sleep(every);
  }
}

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// --- processes -----------------------------------------------------------------------------

export function parentOf(pid) {
  try {
    // The command name in field 2 may hold spaces and parentheses: read past its last ")".
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return undefined;
  }
}

/** The pids under `root`, root excluded, parents before children. */
export function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (/^\d+$/.test(name)) parents.set(Number(name), parentOf(name));
  }
  const found = [];
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift();
    for (const [child, parent] of parents) {
      if (parent === pid) {
        found.push(child);
        queue.push(child);
      }
    }
  }
  return found;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    // A zombie still answers signal 0; it has stopped all the same.
    return !/^\S+ \(.*\) Z/s.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

/** SIGTERM, then SIGKILL to whatever is still running after `grace` ms. */
export async function killAll(pids, grace = 2000) {
  const signal = (pid, name) => {
    try {
      process.kill(pid, name);
    } catch {
      // already gone
    }
  };
  for (const pid of pids) signal(pid, "SIGTERM");
  const deadline = Date.now() + grace;
  while (pids.some(alive) && Date.now() < deadline) await sleep(25);
  for (const pid of pids.filter(alive)) signal(pid, "SIGKILL");
}

/** The whole Xvfb screen as the compositor shows it, written to `file` (PNG). */
export async function screenshot(file) {
  await run("import", ["-window", "root", file], { timeout: 10_000 });
}

// --- settings ------------------------------------------------------------------------------

const INTERFACE = "org.gnome.desktop.interface";

/** A string key of org.gnome.desktop.interface, as gsettings prints it but without the quotes. */
export async function gsettingsGet(key) {
  const { stdout } = await run("gsettings", ["get", INTERFACE, key], { timeout: 5000 });
  return stdout.trim().replace(/^'(.*)'$/, "$1");
}

export async function gsettingsSet(key, value) {
  await run("gsettings", ["set", INTERFACE, key, value], { timeout: 5000 });
}

// --- services of the session bus -------------------------------------------------------------

/** Asks the session bus's own service `method` about the bus name `name`: gdbus's answer text. */
async function askBus(method, name) {
  const { stdout } = await run(
    "gdbus",
    [
      "call",
      "--session",
      "--dest",
      "org.freedesktop.DBus",
      "--object-path",
      "/org/freedesktop/DBus",
      "--method",
      `org.freedesktop.DBus.${method}`,
      name,
    ],
    { timeout: 5000 },
  );
  return stdout;
}

/** Peers on the session bus by name, for ending the services a test started. */
async function busPid(name) {
  try {
    return Number(/uint32 (\d+)/.exec(await askBus("GetConnectionUnixProcessID", name))[1]);
  } catch {
    return undefined;
  }
}

/** Whether someone holds the bus name `name` now: a program that has begun to start, say. */
export async function busNameOwned(name) {
  return (await askBus("NameHasOwner", name)).includes("true");
}

export async function stopServices(names) {
  const pids = (await Promise.all(names.map(busPid))).filter((pid) => pid !== undefined);
  await killAll(pids);
}

export const portalRead = async () => {
  const { stdout } = await run(
    "gdbus",
    [
      "call",
      "--session",
      "--dest",
      "org.freedesktop.portal.Desktop",
      "--object-path",
      "/org/freedesktop/portal/desktop",
      "--method",
      "org.freedesktop.portal.Settings.Read",
      "org.freedesktop.appearance",
      "color-scheme",
    ],
    { timeout: 10_000 },
  );
  return Number(/uint32 (\d+)/.exec(stdout)?.[1]);
};

// The portal and the services it starts for itself, ended after each suite that started them so
// that later suites of the session run without one, as before.
export const portalServices = [
  "org.freedesktop.portal.Desktop",
  "org.freedesktop.impl.portal.desktop.gtk",
  "org.freedesktop.portal.Documents",
  "org.freedesktop.impl.portal.PermissionStore",
];

/** Starts the desktop portal and its GTK back end (by calling it) and waits for its answer. */
export async function startPortal() {
  await waitFor(
    "the portal to answer",
    () =>
      portalRead().then(
        (v) => Number.isInteger(v),
        () => false,
      ),
    20_000,
    200,
  );
}

// --- the driver and a session ---------------------------------------------------------------

async function request(base, method, path, body, ms = 10000) {
  let response, reply;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    reply = await response.json();
  } catch (error) {
    const why = error.name === "TimeoutError" ? `no answer within ${ms} ms` : error.message;
    throw new Error(`WebDriver ${method} ${path}: ${why}`, { cause: error });
  }
  if (!response.ok) {
    const { error, message } = reply.value ?? {};
    throw new Error(`WebDriver ${method} ${path}: ${response.status} ${error}: ${message}`);
  }
  return reply.value;
}

/**
 * Starts WebKitWebDriver and a session that launches the binary; resolves once the page is up
 * (document complete, bridge injected, the page's root view built). A first start shows the
 * window, as "Show window on startup" is on by default; with `hidden` the program is then set to
 * start hidden and restarted so. `record` holds fields of the settings record the page is
 * restarted with (earlier suites of the session leave theirs behind, switching on among them).
 * `env` is added to the environment the driver, and through it the binary, starts with; `program`
 * is what the driver starts, the binary under test unless a benchmark puts a wrapper in front of it.
 */
export async function launch({
  ready = 15000,
  env = {},
  program = binary,
  hidden = false,
  record = undefined,
} = {}) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "ignore", "pipe"],
    env: { ...process.env, ...env },
  });
  let driverLog = "";
  driver.stderr.on("data", (chunk) => {
    driverLog += chunk;
  });
  const app = {
    base,
    driver,
    sessionId: undefined,
    pid: undefined,

    /**
     * Runs a function in the page with JSON arguments; a returned promise is awaited. The page
     * may have slept and been loaded again since the last call, in a webview of its own: the
     * driver then knows the window by another handle, which the call goes to.
     */
    async call(fn, ...args) {
      const run = () =>
        request(base, "POST", `/session/${app.sessionId}/execute/sync`, {
          script: `return (${fn}).apply(null, arguments);`,
          args,
        });
      try {
        return await run();
      } catch (error) {
        if (!/no such window/.test(error.message) || !(await app.followPage())) throw error;
        return run();
      }
    },

    /** Points the session at the page's current webview; false while the page sleeps. */
    async followPage() {
      const handles = await request(base, "GET", `/session/${app.sessionId}/window/handles`);
      if (handles.length === 0) return false;
      await request(base, "POST", `/session/${app.sessionId}/window`, { handle: handles[0] });
      return true;
    },

    /** Calls the host through the page's bridge: {value} when it resolves, {error} when it rejects. */
    async invoke(cmd, args) {
      return app.call(
        (c, a) =>
          window.__DUSKLIGHT__.invoke(c, a).then(
            (value) => ({ value }),
            (error) => ({ error: String(error) }),
          ),
        cmd,
        args,
      );
    },

    /**
     * Shows the window. The program has no way to be asked yet, but WebDriver's window-rect
     * command maps the window as it moves it. A hidden page renders nothing, so screenshots and
     * media-query change events wait for this. Resolves once the settings view is drawn: its
     * module is loaded at the first show, so the page's being visible does not yet mean its
     * controls are there to click.
     */
    async show({ width = 382, height = 572 } = {}) {
      await request(base, "POST", `/session/${app.sessionId}/window/rect`, { width, height });
      await waitFor("the page to become visible", () =>
        app.call(() => document.visibilityState === "visible"),
      );
      await waitFor("the settings view to be drawn", () =>
        app.call(() => document.querySelector("[data-row]") !== null),
      );
    },

    /** The settings record the page keeps in its web storage, or null before the first write. */
    async settings() {
      return app.call(() => JSON.parse(localStorage.getItem("Data") ?? "null"));
    },

    /**
     * Lays `fields` over the stored settings record and starts the page again on it, as the next
     * start of the program would; resolves once the new page has built its root view. The page
     * being replaced runs on until the new one has loaded, and a late write of its own (an answer
     * arriving meanwhile) would put its record back: its writes of "Data" are dropped first, and
     * a mark on it tells the new page from it.
     */
    async restartPageWith(fields, ms = 15000) {
      await app.call((f) => {
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (key, value) {
          if (key !== "Data") setItem.call(this, key, value);
        };
        const stored = JSON.parse(localStorage.getItem("Data") ?? "{}");
        setItem.call(localStorage, "Data", JSON.stringify({ ...stored, ...f }));
        window.__replacedPage = true;
        location.reload();
      }, fields);
      await waitFor(
        "the page to start again",
        () =>
          app
            .call(
              () =>
                window.__replacedPage === undefined &&
                document.readyState === "complete" &&
                typeof window.__DUSKLIGHT_STARTED__ === "number",
            )
            .catch(() => false),
        ms,
      );
    },

    /**
     * Turns "Show window on startup" off and starts the page again on that, then hides the window
     * as closing it would: the program as it runs after a login, its window in the tray. `fields`
     * go into the record too.
     */
    async hideAtStart(fields = {}) {
      await app.restartPageWith({ ...fields, StartShow: false });
      await app.invoke("window:hide");
      await app.invoke("webview:webview_hide");
      await waitFor("the page to be hidden", () =>
        app.call(() => document.visibilityState === "hidden"),
      );
    },

    /**
     * Stops every timer the page has, the daily tasks' among them, as a machine's sleep stops
     * them: after it, only the host's events make the page act.
     */
    async stopTimers() {
      await app.call(() => {
        const last = window.setTimeout(() => {}, 0);
        for (let id = 0; id <= last; id++) window.clearTimeout(id);
      });
    },

    /**
     * Presses keys as a user would, through WebDriver's input actions: `chord` is a list of key
     * values (WebDriver's code points for special keys, e.g. "\uE009" Control, "\uE035" F5) held
     * down in order, then released in reverse.
     */
    async keys(chord) {
      const down = chord.map((value) => ({ type: "keyDown", value }));
      const up = [...chord].reverse().map((value) => ({ type: "keyUp", value }));
      await request(base, "POST", `/session/${app.sessionId}/actions`, {
        actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }],
      });
    },

    /** The page as a PNG, from WebDriver; the window must be shown. */
    async screenshot() {
      return Buffer.from(
        await request(base, "GET", `/session/${app.sessionId}/screenshot`),
        "base64",
      );
    },

    /** Ends the session and every process it started; never throws. */
    async close() {
      if (app.sessionId !== undefined) {
        // Later suites start from the record this one leaves. WebKit writes web storage to disk
        // about half a second after the page, so a program ended sooner would leave an older
        // record behind (sun mode in another language, say, with its requests and writes).
        const record = await app.call(() => localStorage.getItem("Data")).catch(() => null);
        if (record) await waitForStored(record, "the last settings record on disk").catch(() => {});
        await request(base, "DELETE", `/session/${app.sessionId}`, undefined, 3000).catch(() => {});
        app.sessionId = undefined;
      }
      // The driver's children (the binary and its WebKit processes) outlive it: collect them first.
      const pids = [...descendants(driver.pid), driver.pid];
      if (app.pid !== undefined && !pids.includes(app.pid))
        pids.push(app.pid, ...descendants(app.pid));
      await killAll(pids);
    },

    driverLog: () => driverLog,
  };

  try {
    await waitFor("WebKitWebDriver to listen", () =>
      request(base, "GET", "/status", undefined, 500).then(
        (status) => status.ready,
        () => false,
      ),
    );
    const session = await request(
      base,
      "POST",
      "/session",
      {
        capabilities: {
          alwaysMatch: { "webkitgtk:browserOptions": { binary: program, args: [] } },
        },
      },
      ready,
    );
    app.sessionId = session.sessionId;
    // The driver starts nothing else.
    app.pid = descendants(driver.pid).find((pid) => parentOf(pid) === driver.pid);
    await waitFor(
      "the page to start",
      () =>
        app
          .call(
            () =>
              document.readyState === "complete" &&
              typeof window.__DUSKLIGHT__?.invoke === "function" &&
              typeof window.__DUSKLIGHT_STARTED__ === "number",
          )
          .catch(() => false),
      ready,
    );
    if (hidden) await app.hideAtStart(record);
    else if (record) await app.restartPageWith(record);
    return app;
  } catch (error) {
    await app.close();
    throw new Error(
      `cannot start ${program} under WebKitWebDriver: ${error.message}` +
        (driverLog ? `\n--- WebKitWebDriver said:\n${driverLog}` : ""),
      { cause: error },
    );
  }
}

// --- the program's folders ------------------------------------------------------------------

const identifier = "com.Dusklight.cn";
const home = process.env.HOME ?? "";

const dataHome = process.env.XDG_DATA_HOME ?? `${home}/.local/share`;

/** Where the webview keeps the page's web storage. */
export const storageFolder = resolve(dataHome, identifier, "webview");

/**
 * Waits until `text` has reached the web storage files on disk. WebKit commits storage about half
 * a second after a write; a program ended before that loses it.
 */
export async function waitForStored(text, what = "the value in the storage folder") {
  const storage = resolve(storageFolder, "localstorage");
  const needle = Buffer.from(text, "utf16le");
  await waitFor(what, () => {
    try {
      return readdirSync(storage).some((name) =>
        readFileSync(resolve(storage, name)).includes(needle),
      );
    } catch {
      return false;
    }
  });
}

export const logFiles = {
  folderTarget: resolve(
    process.env.XDG_STATE_HOME ?? `${home}/.local/state`,
    identifier,
    "logs/app.log.log",
  ),
  perUser: resolve(dataHome, identifier, "logs/Dusklight.log"),
};

// --- a window manager on the private display -------------------------------------------------

/** A property of the root window or of window `id`, as xprop prints it after " = " (or "# "). */
export async function xprop(property, id) {
  const where = id === undefined ? ["-root"] : ["-id", String(id)];
  const { stdout } = await run("xprop", [...where, property], { timeout: 5000 });
  const match = /(?:=|#) (.*)$/s.exec(stdout.trim());
  return match ? match[1] : undefined;
}

/** The window holding the focus as the window manager reports it (a number), or 0. */
export async function activeWindow() {
  const value = await xprop("_NET_ACTIVE_WINDOW").catch(() => undefined);
  return value ? Number.parseInt(value.split(/[ ,]/)[0], 16) || 0 : 0;
}

/** The process that owns X window `id`, from its _NET_WM_PID, or undefined. */
export async function windowPid(id) {
  const value = await xprop("_NET_WM_PID", id).catch(() => undefined);
  return value === undefined ? undefined : Number(value);
}

/**
 * Where X window `id` is on the screen, in root coordinates, as the X server knows it. A window
 * the window manager is just taking out of its frame may not answer: that counts as unmapped.
 */
export async function windowPlace(id) {
  const answer = await run("xwininfo", ["-id", String(id)], { timeout: 5000 }).catch(
    () => undefined,
  );
  if (answer === undefined) return { x: NaN, y: NaN, mapped: false };
  const { stdout } = answer;
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
  return {
    x: field("Absolute upper-left X"),
    y: field("Absolute upper-left Y"),
    width: field("Width"),
    height: field("Height"),
    mapped: /Map State: IsViewable/.test(stdout),
  };
}

/**
 * Starts openbox on the session's display, for the tests that need real focus and placement
 * rules (focus-stealing prevention, a window manager that places windows); the display has none
 * of its own, so the other tests keep seeing a bare X server. Resolves once openbox manages the
 * screen; close() stops it.
 */
export async function startWindowManager() {
  const wm = spawn("openbox", ["--sm-disable"], { stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  wm.stdout.on("data", (chunk) => (log += chunk));
  wm.stderr.on("data", (chunk) => (log += chunk));
  // A window manager announces itself with a check window on the root that names it.
  const managing = async () => {
    const check = await xprop("_NET_SUPPORTING_WM_CHECK").catch(() => undefined);
    if (!check?.startsWith("0x")) return false;
    return (await xprop("_NET_WM_NAME", check).catch(() => undefined)) === '"Openbox"';
  };
  const handle = {
    pid: wm.pid,
    log: () => log,
    async close() {
      await killAll([wm.pid], 2000);
    },
  };
  try {
    await waitFor("openbox to manage the screen", managing, 10000);
  } catch (error) {
    await handle.close();
    throw new Error(`${error.message}\n--- openbox said:\n${log}`, { cause: error });
  }
  return handle;
}

/** The X window of process `pid` that is shown on the screen, or undefined. */
export async function shownWindowOf(pid) {
  const { stdout } = await run("xwininfo", ["-root", "-children"], { timeout: 5000 });
  for (const id of stdout.match(/0x[0-9a-f]+/g) ?? []) {
    if ((await windowPid(id)) === pid && (await windowPlace(id)).mapped) return id;
  }
  return undefined;
}

// Asks the toplevels of process argv[1] to close, as a window manager's close button does
// (WM_DELETE_WINDOW); exits 1 when the process has none.
const CLOSE_WINDOW = String.raw`
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                   ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

display = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(display)
atom = lambda name: x11.XInternAtom(display, name.encode(), 0)
wm_pid, cardinal = atom("_NET_WM_PID"), 6

def pid_of(window):
    kind, fmt, count, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x11.XGetWindowProperty(display, window, wm_pid, 0, 1, 0, cardinal, ctypes.byref(kind), ctypes.byref(fmt),
                              ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0 or count.value == 0:
        return None
    return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]

parent, root_back, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
x11.XQueryTree(display, root, ctypes.byref(root_back), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
closed = 0
for i in range(count.value):
    if pid_of(children[i]) == int(sys.argv[1]):
        event = ClientMessage(type=33, window=children[i], message_type=atom("WM_PROTOCOLS"), format=32)
        event.data[0], event.data[1] = atom("WM_DELETE_WINDOW"), 0
        x11.XSendEvent(display, children[i], 0, 0, ctypes.byref(event))
        closed += 1
x11.XFlush(display)
sys.exit(0 if closed else 1)
`;

/**
 * Asks the windows of process `pid` to close as a window manager's close button does (on a
 * display without one): the program hides its window the way it hides it for a person.
 */
export async function closeWindowOf(pid) {
  await run("/usr/bin/python3", ["-c", CLOSE_WINDOW, String(pid)], { timeout: 5000 });
}

/**
 * The processes of the web engine under the program `pid` (WebKitWebProcess, WebKitNetworkProcess),
 * or those whose name starts with `name` ("WebKitWebProces": the page's own).
 */
export function engineProcesses(pid, name = "WebKit") {
  return descendants(pid).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, "utf8").startsWith(name);
    } catch {
      return false;
    }
  });
}

/** The window-position store of the program, under the user's config folder. */
export const windowStateFile = resolve(
  process.env.XDG_CONFIG_HOME ?? `${home}/.config`,
  identifier,
  ".window-state.json",
);

/** The file name of the program process `pid` runs, or "?" once it has gone. */
export function commandName(pid) {
  try {
    return basename(readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0]);
  } catch {
    return "?";
  }
}

/**
 * Stores "Show window on startup" off with `program` (a test build), as a user who lets Dusklight
 * start with the session has it, and forgets any saved window state: the next plain start of the
 * program keeps its window hidden.
 */
export async function storeStartHidden(program = binary) {
  const app = await launch({ program, hidden: true });
  try {
    await waitForStored('"StartShow":false', "the start-hidden setting on disk");
  } finally {
    await app.close();
  }
  rmSync(windowStateFile, { force: true });
}
