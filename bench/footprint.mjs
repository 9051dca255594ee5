// What a hidden Dusklight costs the machine while it waits in the tray, side by side with the
// least a GTK 3 + WebKitGTK program can be (bench/baseline/plain-webview.c, built here); prints
// the figures and the ratios, judges nothing.
//
//   scripts/with-session.sh node bench/footprint.mjs [BINARY] [--settle=60] [--window=600]
//                                                    [--shown=30]
//                                                    [--test-binary=build-test/dusklight]
//
// Dusklight is started plainly (no driver), hidden as at login, with switching on and its next
// moment hours away. Its page sleeps a minute after the start; --settle seconds after that, each
// process's PSS and anonymous PSS, then every thread's wake-ups over --window seconds (voluntary
// context switches: each is the thread going to sleep, to be woken again), as wake-ups per hour.
// The plain program is measured the same way, --settle seconds after its start. Then Dusklight
// again beside a stand-in tray panel: its tree once the page sleeps, after the window was shown
// from the tray for --shown seconds, and once the page sleeps again after the window was closed.
//
// The two figures the project holds itself to, printed last: the sleeping tree's PSS against the
// plain program's (at most 0.6), and its wake-ups per hour between moments (none).
//
// BINARY defaults to build/dusklight (the release build); the test build stores the record in
// the settings both share.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import {
  closeWindowOf,
  commandName,
  descendants,
  engineProcesses,
  killAll,
  launch,
  sleep,
  waitFor,
  waitForStored,
  windowStateFile,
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
const windowSeconds = Number(option("window", 600));
const shownSeconds = Number(option("shown", 30));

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

/** Waits until the page of the program `pid` sleeps (no web engine process is left); the seconds it took. */
async function pageSleeps(pid, from = Date.now()) {
  // The engine's processes of a program just started come a moment after it.
  await waitFor("the web engine to start", () => engineProcesses(pid).length > 0, 30_000, 50);
  await waitFor("the page to sleep", () => engineProcesses(pid).length === 0, 300_000, 250);
  return (Date.now() - from) / 1000;
}

/**
 * Starts `program` plainly and measures it hidden; the figures of one program. Dusklight's are
 * taken once its page sleeps (`sleeps`), the plain program's once it has started.
 */
async function measure(label, program, sleeps = false) {
  const host = spawn(program, [], { stdio: "ignore" });
  try {
    if (sleeps)
      console.log(
        `\n${label}: the page slept ${(await pageSleeps(host.pid)).toFixed(0)} s after the start`,
      );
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
      `  PSS ${settle} s after ${sleeps ? "the page slept" : "start"}, hidden: ${MiB(pss)} MiB (${MiB(anon)} anonymous, ${MiB(own)} private)`,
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

/**
 * The release build's tree PSS as a person meets it: started hidden until the page sleeps, the
 * window shown from the tray for --shown seconds, closed, and measured once the page sleeps
 * again; returns what the show left behind, in KiB.
 */
async function showAndHide() {
  const panel = await startPanel();
  const host = spawn(binary, [], { stdio: "ignore" });
  const total = (pss) => [...pss.values()].reduce((sum, kib) => sum + kib, 0);
  try {
    const service = await registeredItem(panel, host.pid);
    await pageSleeps(host.pid);
    await sleep(settle * 1000);
    const hidden = mappings(host.pid);
    await panel.ask("call", { service, method: "Activate" });
    await sleep(shownSeconds * 1000);
    const shown = mappings(host.pid);
    await closeWindowOf(host.pid);
    const slept = await pageSleeps(host.pid);
    await sleep(settle * 1000);
    const again = mappings(host.pid);
    console.log(`\nshown from the tray for ${shownSeconds} s, then closed (${binary}):`);
    console.log(
      `  asleep ${MiB(total(hidden))} MiB, shown ${MiB(total(shown))} MiB, ` +
        `asleep again (${slept.toFixed(0)} s after the close, then ${settle} s) ${MiB(total(again))} MiB`,
    );
    console.log(
      `  asleep again − asleep: ${MiB(total(again) - total(hidden))} MiB; what grew most:`,
    );
    // Anonymous memory is what the host keeps; files are pages of libraries and fonts read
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

/**
 * Stores the record both programs start from: hidden at start, switching on with a fixed range
 * whose moments are hours away, so that the measurements fall between moments.
 */
async function storeRecord() {
  const pad = (n) => String(n).padStart(2, "0");
  const clock = (date) => `${pad(date.getHours())}:${pad(date.getMinutes())}`;
  const far = (hours) => new Date(Date.now() + hours * 3600_000);
  const record = JSON.stringify({
    open: true,
    rcrl: false,
    times: [clock(far(5)), clock(far(6))],
    StartShow: false,
  });
  const app = await launch({ program: testBinary, hidden: true });
  try {
    await app.call((text) => localStorage.setItem("Data", text), record);
    await waitForStored(record, "the record on disk");
  } finally {
    await app.close();
  }
  rmSync(windowStateFile, { force: true });
}

if (!existsSync(binary))
  throw new Error(`no ${binary}: build it first (cmake --build --preset release)`);
const baseline = buildBaseline();
// Both programs start hidden: the test build stores the setting in the data both share.
await storeRecord();
const ours = await measure("Dusklight", binary, true);
const summary = [];
if (!process.argv.includes("--no-baseline")) {
  const theirs = await measure("plain GTK + WebKitGTK program", baseline);
  console.log("\nDusklight / plain program:");
  console.log(
    `  PSS ${(ours.pss / theirs.pss).toFixed(2)}, anonymous PSS ${(ours.anon / theirs.anon).toFixed(2)}, wake-ups ${(ours.wakes / Math.max(theirs.wakes, 1)).toFixed(2)}`,
  );
  summary.push(
    `hidden PSS once the page sleeps / plain program's: ${(ours.pss / theirs.pss).toFixed(3)} (goal: at most 0.6)`,
  );
}
summary.push(
  `wake-ups per hour between moments, page asleep, over ${windowSeconds} s: ${ours.wakes.toFixed(0)} (goal: 0)`,
);
if (!process.argv.includes("--no-show")) {
  const left = await showAndHide();
  summary.push(`left by a ${shownSeconds} s show, once the page slept again: ${MiB(left)} MiB`);
}
console.log(`\nfootprint:\n  ${summary.join("\n  ")}`);
