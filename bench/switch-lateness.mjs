// Lateness of a scheduled switch in the real binary; prints it, judges nothing.
//
//   scripts/with-session.sh node bench/switch-lateness.mjs [BINARY] [--hidden=300]
//
// A record with automatic switching on and a fixed range is stored, the program started again
// plainly (no driver, as at login) with its window hidden, and the first moment of the range set
// at least --hidden seconds after that start (the next minute boundary after it): the time the
// program spends in the tray before the switch, in which its page sleeps (a minute after the
// start) and is woken again shortly before the moment. The figure is the time from that moment to
// the desktop's colour-scheme key turning light, as `gsettings monitor` reports the change.
//
// BINARY defaults to $DUSKLIGHT_BINARY, then build-test/dusklight; it must be a test build.

import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

import {
  binary as defaultBinary,
  descendants,
  engineProcesses,
  gsettingsSet,
  killAll,
  launch,
  logFiles,
  storageFolder,
  waitFor,
  windowStateFile,
} from "../tests/system/harness.mjs";

const given = process.argv.find((arg) => arg.startsWith("--hidden="));
const hidden = given ? Number(given.split("=")[1]) : 300;
const positional = process.argv.slice(2).find((arg) => !arg.startsWith("--"));
const binary = positional ? resolve(positional) : defaultBinary;

const pad = (n) => String(n).padStart(2, "0");
const clock = (date) => `${pad(date.getHours())}:${pad(date.getMinutes())}`;

await gsettingsSet("color-scheme", "prefer-dark");

// The program's start takes a second or two; the moment leaves room for it.
const moment = new Date(Date.now() + (hidden + 5) * 1000);
if (moment.getSeconds() !== 0 || moment.getMilliseconds() !== 0) moment.setSeconds(60, 0);
const end = new Date(moment.getTime() + 2 * 3600_000);
// "Show window on startup" off: the program waits hidden in the tray, as after a login.
const record = JSON.stringify({
  open: true,
  rcrl: false,
  times: [clock(moment), clock(end)],
  StartShow: false,
});

const first = await launch({ program: binary });
await first.call((text) => localStorage.setItem("Data", text), record);
const needle = Buffer.from(record, "utf16le");
const storage = join(storageFolder, "localstorage");
await waitFor("the record in the storage folder", () => {
  try {
    return readdirSync(storage).some((name) => readFileSync(join(storage, name)).includes(needle));
  } catch {
    return false;
  }
});
await first.close();
// A window state saved while the window was shown would show it again.
rmSync(windowStateFile, { force: true });

const monitor = spawn("gsettings", ["monitor", "org.gnome.desktop.interface", "color-scheme"], {
  stdio: ["ignore", "pipe", "inherit"],
});
const turnedLight = new Promise((done) => {
  createInterface({ input: monitor.stdout }).on("line", (line) => {
    if (line.includes("'default'")) done(Date.now());
  });
});

const logStart = existsSync(logFiles.folderTarget) ? statSync(logFiles.folderTarget).size : 0;
const host = spawn(binary, [], { stdio: "ignore" });
const started = Date.now();
try {
  console.log(
    `scheduled switch: armed for ${clock(moment)}, ${((moment - started) / 1000).toFixed(0)} s after the start`,
  );
  await waitFor("the web engine to start", () => engineProcesses(host.pid).length > 0, 30_000, 50);
  const slept = await waitFor(
    "the page to sleep",
    () => engineProcesses(host.pid).length === 0 && Date.now(),
    Math.max(moment - Date.now() - 25_000, 1000),
    250,
  ).catch(() => undefined);
  console.log(
    slept
      ? `the page slept ${((slept - started) / 1000).toFixed(0)} s after the start`
      : "the page did not sleep before the moment",
  );
  const limit = new Promise((_, fail) =>
    setTimeout(
      () => fail(new Error("no switch within 60 s of its moment")),
      moment - Date.now() + 60_000,
    ),
  );
  const changed = await Promise.race([turnedLight, limit]);
  const log = existsSync(logFiles.folderTarget)
    ? readFileSync(logFiles.folderTarget).subarray(logStart).toString()
    : "";
  const woken =
    /\[(\d\d:\d\d:\d\d)\]\[dusklight::app::page_life\]\[INFO\] waking the page \(moment\)/.exec(
      log,
    )?.[1];
  console.log(`the page was woken for the moment at ${woken ?? "(not in the log)"} (UTC)`);
  console.log(
    `scheduled switch lateness after the page slept (moment → colour-scheme change): ${changed - moment.getTime()} ms`,
  );
} finally {
  monitor.kill();
  await killAll([...descendants(host.pid), host.pid]);
}
