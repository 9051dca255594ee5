// What a hidden Dusklight costs the machine while it waits in the tray, side by side with the
// least a GTK 3 + WebKitGTK program can be (bench/baseline/plain-webview.c, built here); prints
// the figures and the ratios, judges nothing.
//
//   scripts/with-session.sh node bench/footprint.mjs [BINARY] [--settle=120] [--window=300]
//                                                    [--after-hide=300]
//                                                    [--test-binary=build-test/dusklight]
//
// For each program: started plainly (no driver), its window hidden as at login; after --settle
// seconds, each process's PSS and anonymous PSS, then every thread's wake-ups over --window
// seconds (voluntary context switches: each is the thread going to sleep, to be woken again),
// as wake-ups per hour. Then, with the test build under WebKitWebDriver, the tree's PSS hidden,
// after the window was shown for a while, and 30 s and --after-hide seconds after it was hidden
// again (the engine gives most of what drawing took back by itself, but not at once).
//
// BINARY defaults to build/dusklight (the release build); the test build stores "start hidden"
// in the settings both share, and drives the show-and-hide part.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import {
  commandName,
  descendants,
  killAll,
  launch,
  sleep,
  storeStartHidden,
} from "../tests/system/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..");
const option = (name, fallback) => {
  const given = process.argv.find((arg) => arg.startsWith(`--${name}=`));
  return given ? given.split("=")[1] : fallback;
};
const positional = process.argv.slice(2).find((arg) => !arg.startsWith("--"));
const binary = resolve(positional ?? resolve(repo, "build/dusklight"));
const testBinary = resolve(option("test-binary", resolve(repo, "build-test/dusklight")));
const settle = Number(option("settle", 120));
const windowSeconds = Number(option("window", 300));
const afterHide = Number(option("after-hide", 300));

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

/** The tree's PSS under the driver: hidden, shown, and hidden again, and what grew. */
async function showAndHide() {
  const app = await launch({ program: testBinary, hidden: true });
  const total = (pss) => [...pss.values()].reduce((sum, kib) => sum + kib, 0);
  try {
    await sleep(30_000);
    const hidden = mappings(app.pid);
    await app.show();
    await sleep(10_000);
    const shown = mappings(app.pid);
    await app.invoke("window:close", { label: "main" });
    await sleep(30_000);
    const soon = mappings(app.pid);
    await sleep(Math.max(afterHide - 30, 0) * 1000);
    const again = mappings(app.pid);
    console.log("\nshown once (test build, under the driver):");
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
  } finally {
    await app.close();
  }
}

if (!existsSync(binary))
  throw new Error(`no ${binary}: build it first (cmake --build --preset release)`);
const baseline = buildBaseline();
// Both programs start hidden: the test build stores the setting in the data both share.
await storeStartHidden(testBinary);
const ours = await measure("Dusklight", binary);
if (!process.argv.includes("--no-baseline")) {
  const theirs = await measure("plain GTK + WebKitGTK program", baseline);
  console.log("\nDusklight / plain program:");
  console.log(
    `  PSS ${(ours.pss / theirs.pss).toFixed(2)}, anonymous PSS ${(ours.anon / theirs.anon).toFixed(2)}, wake-ups ${(ours.wakes / Math.max(theirs.wakes, 1)).toFixed(2)}`,
  );
}
if (!process.argv.includes("--no-show")) await showAndHide();
