// Time from waking up to the desktop's colour mode following, in the real binary; prints it,
// judges nothing.
//
//   scripts/with-session.sh node bench/wake.mjs [BINARY] [--runs=5]
//
// A stand-in for logind on a private system bus (tests/system/system-bus.mjs) plays the wake:
// the program runs hidden with switching on and a fixed range (in a zone where it is about noon)
// whose light moment is the next minute boundary. A wake applies only a moment the sleep
// swallowed, so each run stops the page's timers (as a sleeping machine's stop), lets the moment
// pass in the dark, and then goes through one whole cycle, as a machine does: PrepareForSleep
// (true), then (false). The figure is the time from the moment PrepareForSleep(false) is sent to
// the desktop's colour-scheme key turning light, as `gsettings monitor` reports the change: the
// host's signal handling, the event to the page, the page's catch-up and its bridge call, and the
// host's settings write. Each run (up to a minute of waiting for its moment) and the median.
//
// BINARY defaults to $DUSKLIGHT_BINARY, then build-test/dusklight; it must be a test build.

import { spawn } from "node:child_process";
import { resolve } from "node:path";
import { createInterface } from "node:readline";

import { binary as defaultBinary, gsettingsSet, launch, sleep } from "../tests/system/harness.mjs";
import { noonZone, startSystemBus } from "../tests/system/system-bus.mjs";

const given = process.argv.find((arg) => arg.startsWith("--runs="));
const runs = given ? Number(given.split("=")[1]) : 5;
const positional = process.argv.slice(2).find((arg) => !arg.startsWith("--"));
const binary = positional ? resolve(positional) : defaultBinary;

// The program runs in a zone where it is about noon, so a range from the next minute on runs
// forwards within the day.
const zone = noonZone();

const bus = await startSystemBus();
const monitor = spawn("gsettings", ["monitor", "org.gnome.desktop.interface", "color-scheme"], {
  stdio: ["ignore", "pipe", "inherit"],
});
let turnedLight = () => {};
createInterface({ input: monitor.stdout }).on("line", (line) => {
  if (line.includes("'default'")) turnedLight(Date.now());
});

let app;
const figures = [];
try {
  app = await launch({ program: binary, hidden: true, env: { ...bus.env, TZ: zone.TZ } });
  for (let run = 1; run <= runs; run++) {
    // The next minute boundary, at least 3 s away.
    const moment = new Date(Date.now() + 3000);
    moment.setSeconds(60, 0);
    await gsettingsSet("color-scheme", "prefer-dark");
    const times = [zone.clock(moment.getTime()), zone.clock(moment.getTime() + 7200_000)];
    await app.hideAtStart({ open: true, rcrl: false, times });
    await app.stopTimers();
    await bus.emit("sleep");
    await sleep(moment.getTime() + 500 - Date.now());
    const light = new Promise((done) => {
      turnedLight = done;
    });
    const sent = Date.now();
    await bus.emit("wake");
    const ms =
      (await Promise.race([light, new Promise((done) => setTimeout(done, 10_000))])) - sent;
    if (Number.isNaN(ms)) throw new Error(`run ${run}: the desktop did not turn light within 10 s`);
    figures.push(ms);
    console.log(`run ${run}: PrepareForSleep(false) -> colour scheme light: ${ms} ms`);
  }
  const sorted = [...figures].sort((a, b) => a - b);
  console.log(`wake -> colour scheme light, median of ${runs}: ${sorted[Math.floor(runs / 2)]} ms`);
} finally {
  monitor.kill();
  await app?.close();
  await bus.close();
}
