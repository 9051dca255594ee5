// Start-up figures of the real binary; prints them, judges nothing.
//
//   scripts/with-session.sh node bench/startup.mjs [BINARY] [--runs=5] [--settle=30]
//
// (a) exec → first page script: wall-clock time from the exec of the binary to the moment the
//     page's first module began to run (performance.timeOrigin + window.__DUSKLIGHT_FIRST_SCRIPT__),
//     median of --runs starts. Started by WebKitWebDriver (the only way into the page), through a
//     two-line wrapper that stamps the time just before it execs the binary.
// (b) footprint: total PSS of the host and every process under it (WebKit's web and network
//     processes) --settle seconds after a plain start, no driver, the window hidden as at login.
//
// BINARY defaults to $DUSKLIGHT_BINARY, then build-test/dusklight; it must be a test build for (a).

import { spawn } from "node:child_process";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import {
  binary as defaultBinary,
  commandName,
  descendants,
  killAll,
  launch,
  sleep,
  storeStartHidden,
} from "../tests/system/harness.mjs";

const option = (name, fallback) => {
  const given = process.argv.find((arg) => arg.startsWith(`--${name}=`));
  return given ? Number(given.split("=")[1]) : fallback;
};
const positional = process.argv.slice(2).find((arg) => !arg.startsWith("--"));
const binary = positional ? resolve(positional) : defaultBinary;
const runs = option("runs", 5);
const settle = option("settle", 30);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function timeToFirstScript() {
  const scratch = mkdtempSync(join(tmpdir(), "dusklight-bench-"));
  const stamp = join(scratch, "exec-ns");
  const wrapper = join(scratch, "dusklight");
  writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > '${stamp}'\nexec '${binary}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  const times = [];
  try {
    for (let run = 0; run < runs; run++) {
      const app = await launch({ program: wrapper });
      try {
        const firstScript = await app.call(
          () => performance.timeOrigin + window.__DUSKLIGHT_FIRST_SCRIPT__,
        );
        const exec = Number(BigInt(readFileSync(stamp, "utf8").trim()) / 1000n) / 1000;
        times.push(firstScript - exec);
      } finally {
        await app.close();
      }
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
  return times;
}

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]);
  } catch {
    return 0; // gone meanwhile
  }
}

async function footprint() {
  await storeStartHidden(binary);
  const host = spawn(binary, [], { stdio: ["ignore", "ignore", "ignore"] });
  try {
    await sleep(settle * 1000);
    const parts = [host.pid, ...descendants(host.pid)].map((pid) => ({
      pid,
      name: commandName(pid),
      kib: pssKiB(pid),
    }));
    return parts;
  } finally {
    await killAll([...descendants(host.pid), host.pid]);
  }
}

const times = await timeToFirstScript();
console.log(`binary: ${binary}`);
console.log(
  `exec → first page script, ${runs} runs (ms): ${times.map((t) => t.toFixed(0)).join(" ")}`,
);
console.log(`exec → first page script, median: ${median(times).toFixed(0)} ms`);

const parts = await footprint();
for (const { pid, name, kib } of parts)
  console.log(`  ${name} (${pid}): ${(kib / 1024).toFixed(1)} MiB PSS`);
const total = parts.reduce((sum, part) => sum + part.kib, 0);
console.log(
  `PSS ${settle} s after start, window hidden, ${parts.length} processes: ${(total / 1024).toFixed(1)} MiB`,
);
