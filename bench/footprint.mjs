// What a hidden Dusklight costs the machine while it waits in the tray, side by side with the
// least a GTK 3 + WebKitGTK program can be (bench/baseline/plain-webview.c, built here); prints
// the figures and the ratios, judges nothing.
//
//   scripts/with-session.sh node bench/footprint.mjs [BINARY] [--settle=60] [--window=300]
//                                                    [--shown=30] [--after-hide=120]
//                                                    [--test-binary=build-test/dusklight]
//
// For each program: started plainly (no driver), its window hidden as at login; after --settle
// seconds, each process's PSS and anonymous PSS, then every thread's wake-ups over --window
// seconds (voluntary context switches: each is the thread going to sleep, to be woken again),
// as wake-ups per hour. Then, started again hidden beside a stand-in tray panel, the tree's PSS
// --settle seconds after start, after the window was shown from the tray for --shown seconds, and
// 30 s and --after-hide seconds after it was closed again.
//
// The two figures the project holds itself to, printed last: the hidden PSS against the plain
// program's (at most 1.05), and what a show leaves behind --after-hide seconds after the window
// hid again (at most 10 MiB).
//
// BINARY defaults to build/dusklight (the release build); the test build stores "start hidden"
// in the settings both share.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import {
  commandName,
  descendants,
  killAll,
  sleep,
  storeStartHidden,
} from "../tests/system/harness.mjs";
import { registeredItem, startPanel } from "../tests/system/panel.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..");
const option = (name, fallback) => {
  const given = process.argv.find((arg) => arg.startsWith(`--${name}=`));
  return given ? given.split("=")[1] : fallback;
};
const positional = process.argv.slice(2).find((arg) => !arg.startsWith("--"));
const binary = resolve(positional ?? resolve(repo, "build/dusklight"));
const testBinary = resolve(option("test-binary", resolve(repo, "build-test/dusklight")));
const settle = Number(option("settle", 60));
const windowSeconds = Number(option("window", 300));
const shownSeconds = Number(option("shown", 30));
const afterHide = Number(option("after-hide", 120));

const MiB = (kib) => (kib / 1024).toFixed(1);

/** Builds the yardstick program next to the other build outputs; returns its path. */
function buildBaseline() {
  const out = resolve(repo, "build-bench");
  mkdirSync(out, { recursive: true });
  const program = resolve(out, "plain-webview");
  const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"], {
    encoding: "utf8",
  })
    .trim()
    .split(/\s+/);
  execFileSync("cc", ["-O2", "-o", program, resolve(here, "baseline/plain-webview.c"), ...flags]);
  return program;
}

function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    return {
      pss: field("Pss"),
      anon: field("Pss_Anon"),
      own: field("Private_Clean") + field("Private_Dirty"),
    };
  } catch {
    return { pss: 0, anon: 0, own: 0 }; // gone meanwhile
  }
}

/** Voluntary context switches of every thread of `pids`, keyed "process/thread name (tid)". */
function switches(pids) {
  const counts = new Map();
  for (const pid of pids) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
        const name = status.match(/^Name:\s+(.*)$/m)[1];
        const count = Number(status.match(/^voluntary_ctxt_switches:\s+(\d+)/m)[1]);
        counts.set(`${commandName(pid)}/${name} (${tid})`, count);
      } catch {
        // the thread ended meanwhile
      }
    }
  }
  return counts;
}

/** Starts `program` plainly and measures it hidden; the figures of one program. */
async function measure(label, program) {
  const host = spawn(program, [], { stdio: "ignore" });
  try {
    await sleep(settle * 1000);
    const pids = [host.pid, ...descendants(host.pid)];
    const memory = pids.map((pid) => ({ pid, name: commandName(pid), ...rollup(pid) }));
    const before = switches(pids);
    await sleep(windowSeconds * 1000);
    const after = switches(pids);
    const perHour = (n) => (n * 3600) / windowSeconds;
    const threads = [...after]
      .map(([key, count]) => ({ key, wakes: perHour(count - (before.get(key) ?? 0)) }))
      .filter((thread) => thread.wakes > 0)
      .sort((a, b) => b.wakes - a.wakes);
    const pss = memory.reduce((sum, part) => sum + part.pss, 0);
    const anon = memory.reduce((sum, part) => sum + part.anon, 0);
    const own = memory.reduce((sum, part) => sum + part.own, 0);
    const wakes = threads.reduce((sum, thread) => sum + thread.wakes, 0);

    console.log(`\n${label}: ${program}`);
    for (const part of memory)
      console.log(
        `  ${part.name} (${part.pid}): ${MiB(part.pss)} MiB PSS, ${MiB(part.anon)} anonymous, ${MiB(part.own)} private`,
      );
    console.log(
      `  PSS ${settle} s after start, hidden: ${MiB(pss)} MiB (${MiB(anon)} anonymous, ${MiB(own)} private)`,
    );
    // Libraries of GPU rendering mapped anywhere in the tree: what a hidden window need not load.
    const gl = new Set();
    for (const pid of pids) {
      try {
        for (const line of readFileSync(`/proc/${pid}/maps`, "utf8").split("\n")) {
          const lib = line.match(
            /\/(lib(?:LLVM|gallium|GLX_mesa|EGL_mesa|gbm|GL|EGL)[^/]*\.so[.\d]*)$/,
          )?.[1];
          if (lib) gl.add(`${commandName(pid)}:${lib}`);
        }
      } catch {
        // gone meanwhile
      }
    }
    console.log(`  GPU libraries mapped: ${[...gl].sort().join(", ") || "none"}`);
    console.log(`  wake-ups per hour over the next ${windowSeconds} s, by thread:`);
    for (const thread of threads)
      console.log(`    ${thread.wakes.toFixed(0).padStart(6)}  ${thread.key}`);
    console.log(`  wake-ups per hour, whole tree: ${wakes.toFixed(0)}`);
    return { pss, anon, wakes };
  } finally {
    await killAll([...descendants(host.pid), host.pid]);
  }
}

/** PSS by mapping ("process: file", or "[anon]"/"[heap]"…) over the tree of `pid`, in KiB. */
function mappings(pid) {
  const pss = new Map();
  for (const p of [pid, ...descendants(pid)]) {
    let name = "";
    try {
      for (const line of readFileSync(`/proc/${p}/smaps`, "utf8").split("\n")) {
        const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
        if (head) name = `${commandName(p)}: ${head[1] || "[anon]"}`;
        const kib = line.match(/^Pss:\s+(\d+) kB/)?.[1];
        if (kib) pss.set(name, (pss.get(name) ?? 0) + Number(kib));
      }
    } catch {
      // gone meanwhile
    }
  }
  return pss;
}

// Asks the program's mapped toplevel to close, as a window manager's close button does
// (WM_DELETE_WINDOW), so the program hides it the way it hides it for a person.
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
 * The release build's tree PSS as a person meets it: started hidden, the window shown from the
 * tray for --shown seconds, closed, and measured 30 s and --after-hide seconds later; returns
 * what the show left behind, in KiB.
 */
async function showAndHide() {
  const panel = await startPanel();
  const host = spawn(binary, [], { stdio: "ignore" });
  const total = (pss) => [...pss.values()].reduce((sum, kib) => sum + kib, 0);
  try {
    const service = await registeredItem(panel, host.pid);
    await sleep(settle * 1000);
    const hidden = mappings(host.pid);
    await panel.ask("call", { service, method: "Activate" });
    await sleep(shownSeconds * 1000);
    const shown = mappings(host.pid);
    execFileSync("/usr/bin/python3", ["-c", CLOSE_WINDOW, String(host.pid)]);
    await sleep(30_000);
    const soon = mappings(host.pid);
    await sleep(Math.max(afterHide - 30, 0) * 1000);
    const again = mappings(host.pid);
    console.log(`\nshown from the tray for ${shownSeconds} s, then closed (${binary}):`);
    console.log(
      `  hidden ${MiB(total(hidden))} MiB, shown ${MiB(total(shown))} MiB, hidden again: ` +
        `30 s later ${MiB(total(soon))} MiB, ${afterHide} s later ${MiB(total(again))} MiB`,
    );
    console.log(
      `  hidden again − hidden: ${MiB(total(soon) - total(hidden))} MiB after 30 s, ` +
        `${MiB(total(again) - total(hidden))} MiB after ${afterHide} s; what grew most by then:`,
    );
    // Anonymous memory is what the engine keeps; files are pages of libraries and fonts read
    // while drawing, which the kernel takes back whenever it needs the room.
    const grown = [...again]
      .map(([name, kib]) => ({ name, kib: kib - (hidden.get(name) ?? 0) }))
      .filter((row) => Math.abs(row.kib) >= 512)
      .sort((a, b) => b.kib - a.kib);
    for (const row of grown.slice(0, 12))
      console.log(`    ${MiB(row.kib).padStart(6)} MiB  ${row.name}`);
    return total(again) - total(hidden);
  } finally {
    await killAll([...descendants(host.pid), host.pid]);
    await panel.close();
  }
}

if (!existsSync(binary))
  throw new Error(`no ${binary}: build it first (cmake --build --preset release)`);
const baseline = buildBaseline();
// Both programs start hidden: the test build stores the setting in the data both share.
await storeStartHidden(testBinary);
const ours = await measure("Dusklight", binary);
const summary = [];
if (!process.argv.includes("--no-baseline")) {
  const theirs = await measure("plain GTK + WebKitGTK program", baseline);
  console.log("\nDusklight / plain program:");
  console.log(
    `  PSS ${(ours.pss / theirs.pss).toFixed(2)}, anonymous PSS ${(ours.anon / theirs.anon).toFixed(2)}, wake-ups ${(ours.wakes / Math.max(theirs.wakes, 1)).toFixed(2)}`,
  );
  summary.push(
    `hidden PSS / plain program's: ${(ours.pss / theirs.pss).toFixed(3)} (goal: at most 1.05)`,
  );
}
if (!process.argv.includes("--no-show")) {
  const left = await showAndHide();
  summary.push(
    `left by a ${shownSeconds} s show, ${afterHide} s after the hide: ${MiB(left)} MiB (goal: at most 10 MiB)`,
  );
}
console.log(`\nfootprint:\n  ${summary.join("\n  ")}`);
