// What Orca says while a keyboard user goes through the settings window: the real program, the
// real screen reader, real key presses. Not a test: a transcript to read, of each step with what
// Orca spoke for it, taken from Orca's debug file ("SPEECH OUTPUT" lines). Orca speaks into no
// sound device here (its speech and braille are off); what it would have said is in the file all
// the same.
//
//   DUSKLIGHT_BINARY=$PWD/build-test/dusklight scripts/with-session.sh \
//     node tests/system/orca-transcript.mjs [TRANSCRIPT] [ORCA_DEBUG_FILE]
//
// Needs Debian's orca (not installed by scripts/install-deps.sh: no test needs it), openbox and
// xdotool, and the fake weather service's port 443 (see run.sh). The steps:
//   1. the window comes forward;
//   2. Space on the sun-mode switch, with the weather site giving no sun times: busy, the error;
//   3. Space on it again, the sun times coming;
//   4. Enter on "Find my city", with a slow weather service: busy, then the city found;
//   5. Japanese chosen from the language menu with the keyboard: the names after the change;
//   6. the window minimized and restored.

import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { readBuildSettings, startFakeWeather } from "../fakes/qweather.mjs";
import { binary, launch, sleep, startWindowManager, stopServices, waitFor } from "./harness.mjs";

const scratch = mkdtempSync(join(tmpdir(), "dusklight-orca."));
const transcriptFile = process.argv[2] ?? "orca-transcript.txt";
const debugFile = process.argv[3] ?? join(scratch, "orca-debug.txt");

// Orca writes its debug file through a buffer, which a stopped Orca never empties: each line is
// written out as it comes.
const flushing = join(scratch, "orca-flushed.py");
writeFileSync(
  flushing,
  `import runpy, sys
import orca.debug as debug
_println = debug.println
def println(*args, **kwargs):
    _println(*args, **kwargs)
    if debug.debugFile:
        debug.debugFile.flush()
debug.println = println
sys.argv[0] = "/usr/bin/orca"
runpy.run_path("/usr/bin/orca", run_name="__main__")
`,
);

// A line of the debug file is "<time> - SPEECH OUTPUT: '<words>'<voice settings>".
const spoken = () =>
  [...readFileSync(debugFile, "utf8").matchAll(/SPEECH OUTPUT: '(.*)' ?\{/g)].map((m) => m[1]);
const press = (...keys) => execFileSync("xdotool", ["key", "--clearmodifiers", ...keys]);
const steps = [];
/** Runs `action`, waits `ms` for Orca to have spoken, and keeps what it spoke meanwhile. */
async function step(name, action, ms = 4000) {
  const before = spoken().length;
  await action();
  await sleep(ms);
  steps.push({ name, said: spoken().slice(before) });
}

const wm = await startWindowManager();
const weather = await startFakeWeather({ ...readBuildSettings(dirname(binary)), slowMs: 3000 });
execFileSync("gsettings", [
  "set",
  "org.gnome.desktop.a11y.applications",
  "screen-reader-enabled",
  "true",
]);
const orca = spawn(
  "/usr/bin/python3",
  [flushing, "--replace", "--disable=speech,braille", `--debug-file=${debugFile}`],
  { stdio: "ignore" },
);
await waitFor(
  "Orca to start",
  () => {
    try {
      return readFileSync(debugFile, "utf8").includes("Startup complete");
    } catch {
      return false;
    }
  },
  30_000,
);
const app = await launch({ env: { NO_AT_BRIDGE: "0" } });
try {
  await app.restartPageWith({
    StartShow: true,
    open: false,
    Skipversion: "9.9.9",
    language: "en_US",
    rcrl: false,
    city: { id: "101010100", name: "北京市 - 北京" },
  });
  await app.show();
  await sleep(1500);
  const window = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(app.pid)])
    .toString()
    .trim()
    .split("\n")[0];
  const focusOn = (label) =>
    app.call((l) => document.querySelector(`[aria-label="${l}"]`).focus(), label);

  await step("The window comes forward", () =>
    execFileSync("xdotool", ["windowactivate", "--sync", window]),
  );
  await step("Space on the sun-mode switch; the site gives no sun times", async () => {
    await focusOn("Sunrise to Sunset");
    await sleep(1000);
    weather.scenario = "no-sun";
    press("space");
  });
  await step("Space on the sun-mode switch again; the sun times come", async () => {
    weather.scenario = "normal";
    await focusOn("Sunrise to Sunset");
    await sleep(1000);
    press("space");
  });
  await step(
    "Enter on Find my city; the weather service is slow",
    async () => {
      weather.scenario = "slow";
      await focusOn("Find my city");
      await sleep(1000);
      press("Return");
    },
    9000,
  );
  weather.scenario = "normal";
  await step("Japanese chosen from the language menu with the keyboard", async () => {
    await app.call(() => document.querySelector('[aria-haspopup="menu"]').focus());
    await sleep(1000);
    press("Return");
    await sleep(800);
    for (let i = 0; i < 16; i += 1) {
      const active = await app.call(
        () => document.querySelector(".ant-dropdown-menu-item-active")?.textContent ?? null,
      );
      if (active === "日本語") break;
      press("Down");
      await sleep(200);
    }
    press("Return");
  });
  await step("The window minimized and restored", async () => {
    execFileSync("xdotool", ["windowminimize", "--sync", window]);
    await sleep(1500);
    execFileSync("xdotool", ["windowactivate", "--sync", window]);
  });
} finally {
  orca.kill();
  await app.close();
  await weather.close();
  await wm.close();
  await stopServices(["org.a11y.Bus"]);
}

const text = steps
  .map(({ name, said }) => [`## ${name}`, ...said.map((s) => `  "${s}"`)].join("\n"))
  .join("\n\n");
writeFileSync(transcriptFile, `${text}\n`);
console.log(text);
process.exit(0);
