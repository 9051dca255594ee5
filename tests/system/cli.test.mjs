// The command line and the switch hooks, with the real binary: a launch that switches through the
// running instance (or by itself when none runs), `--status` from a launch with no display, and
// the user's hooks run after every switch, whoever asked for it.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  alive,
  binary,
  busNameOwned,
  gsettingsGet,
  gsettingsSet,
  launch,
  logFiles,
  sleep,
  waitFor,
} from "./harness.mjs";
import { registeredItem, rows, startPanel } from "./panel.mjs";

const configHome = process.env.XDG_CONFIG_HOME ?? `${process.env.HOME}/.config`;
const hooks = resolve(configHome, "dusklight/hooks");
const scratch = resolve(process.env.HOME ?? "/tmp", "cli-test");
const ran = resolve(scratch, "ran");
const hangPid = resolve(scratch, "hang.pid");

/** Runs the binary to its end: {code, out, err}. Without `display` it has no display at all. */
function dusklight(args, { display = true, env: extra = {} } = {}) {
  const env = { ...process.env, ...extra };
  if (!display) {
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
  }
  return new Promise((done) => {
    execFile(binary, args, { env, timeout: 20_000 }, (error, out, err) =>
      done({ code: error ? error.code : 0, out, err }),
    );
  });
}

/** Each line a hook wrote: its name, its argument and DUSKLIGHT_MODE. */
const hookRuns = () => {
  try {
    return readFileSync(ran, "utf8").trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

function writeHook(name, body, mode = 0o755) {
  const file = resolve(hooks, name);
  writeFileSync(file, `#!/bin/sh\n${body}\n`);
  chmodSync(file, mode);
}

const recordLine = `echo "$(basename "$DUSKLIGHT_HOOK") $1 $DUSKLIGHT_MODE" >> ${ran}`;

const log = () => readFileSync(logFiles.folderTarget, "utf8");

/** The local clock time `hours` from now, as the settings record writes it. */
const clock = (hours) => {
  const at = new Date(Date.now() + hours * 3600_000);
  const two = (n) => String(n).padStart(2, "0");
  return `${two(at.getHours())}:${two(at.getMinutes())}`;
};

describe("the command line", { timeout: 120_000 }, () => {
  before(async () => {
    rmSync(hooks, { recursive: true, force: true });
    rmSync(scratch, { recursive: true, force: true });
    mkdirSync(hooks, { recursive: true });
    mkdirSync(scratch, { recursive: true });
    writeHook("10-first", recordLine);
    writeHook("20-second", recordLine);
    writeHook("15-notes", recordLine, 0o644);
    writeHook("30-fails", `${recordLine}\necho "no such theme" >&2\nexit 3`);
    // Sleeps in a child of its own, which is ended with it.
    writeHook("40-hangs", `${recordLine}\nsleep 600 &\necho $! > ${hangPid}\nwait`);
    writeHook("50-shared", recordLine, 0o777);
    // An editor's backup of the first, and a hidden file: never run.
    writeHook("10-first~", recordLine);
    writeHook(".60-hidden", recordLine);
    await gsettingsSet("color-scheme", "default");
  });
  after(() => {
    rmSync(hooks, { recursive: true, force: true });
  });

  test("help, version and an unknown option", async () => {
    const help = await dusklight(["--help"], { display: false });
    assert.equal(help.code, 0);
    for (const option of ["--light", "--dark", "--toggle", "--status", "--help", "--version"])
      assert.match(help.out, new RegExp(option));
    assert.deepEqual(await dusklight(["--version"], { display: false }), {
      code: 0,
      out: "Dusklight 1.5.1\n",
      err: "",
    });
    const unknown = await dusklight(["--sepia"], { display: false });
    assert.equal(unknown.code, 2);
    assert.equal(unknown.out, "");
    assert.match(unknown.err, /sepia/);
    assert.match(unknown.err, /^usage: dusklight \[--light \| --dark/m);
    // A flag with a value is no way to ask for the other mode.
    for (const valued of ["--dark=false", "--light=0"]) {
      const refused = await dusklight([valued], { display: false });
      assert.equal(refused.code, 2, valued);
      assert.match(refused.err, /takes no value/);
      assert.match(refused.err, /^usage: dusklight/m);
    }
    assert.equal(await gsettingsGet("color-scheme"), "default");
  });

  test("with no instance running, a launch without a display reads and switches the mode itself", async () => {
    // The last run's schedule file promises no switch: nothing runs to make it.
    mkdirSync(resolve(process.env.XDG_DATA_HOME, "com.Dusklight.cn"), { recursive: true });
    writeFileSync(
      resolve(process.env.XDG_DATA_HOME, "com.Dusklight.cn", "schedule.json"),
      JSON.stringify({ open: true, light: "07:00", dark: "19:00" }),
    );
    assert.deepEqual(await dusklight(["--status"], { display: false }), {
      code: 0,
      out: "light\nDusklight is not running: no switch is scheduled\n",
      err: "",
    });
    // Without the session bus nothing can be switched, and the launch says so.
    const busless = await dusklight(["--dark"], {
      display: false,
      env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" },
    });
    assert.equal(busless.code, 1);
    assert.match(busless.err, /^cannot switch: cannot reach the session bus/m);
    assert.equal(await gsettingsGet("color-scheme"), "default");
    assert.deepEqual(hookRuns(), []);
    const dark = await dusklight(["--dark"], { display: false });
    assert.equal(dark.code, 0, dark.err);
    assert.equal(await gsettingsGet("color-scheme"), "prefer-dark");
    assert.match((await dusklight(["--status"], { display: false })).out, /^dark\n/);
    // Its hooks ran before it ended, and it told on standard error what they did.
    assert.deepEqual(hookRuns(), [
      "10-first dark dark",
      "20-second dark dark",
      "30-fails dark dark",
      "40-hangs dark dark",
    ]);
    assert.match(
      dark.err,
      /hook 30-fails \(dark\) ended with exit status 3; output: no such theme/,
    );
    assert.match(dark.err, /hook 40-hangs \(dark\) was ended after its time limit of 2 s/);
    assert.match(dark.err, /hook 50-shared skipped: others may write to it/);
    assert.doesNotMatch(dark.err, /15-notes/);
    assert.equal(alive(Number(readFileSync(hangPid, "utf8"))), false, "the hook's child lives on");

    assert.equal((await dusklight(["--toggle"], { display: false })).code, 0);
    assert.equal(await gsettingsGet("color-scheme"), "default");
  });

  describe("with the instance running, hidden in the tray", () => {
    let panel, app, service;
    const caption = async () => rows((await panel.ask("layout", { service })).layout)[1];
    before(async () => {
      panel = await startPanel();
      app = await launch({ hidden: true, record: { language: "en_US", open: false, rcrl: false } });
      service = await registeredItem(panel, app.pid);
      await waitFor("the page's captions", async () => (await caption()) === "Switch to dark");
      rmSync(ran, { force: true });
    });
    after(async () => {
      await app?.close();
      await panel?.close();
    });

    test("--dark switches through it without showing the window, and the tray follows", async () => {
      const started = Date.now();
      const dark = await dusklight(["--dark"]);
      assert.equal(dark.code, 0, dark.err);
      await waitFor(
        "color-scheme to be prefer-dark",
        async () => (await gsettingsGet("color-scheme")) === "prefer-dark",
        2000,
      );
      assert.ok(Date.now() - started < 2000, `took ${Date.now() - started} ms`);
      await waitFor("the tray's caption", async () => (await caption()) === "Switch to light");
      assert.equal(await app.call(() => document.visibilityState), "hidden");
      // The hooks run in the instance, one after another, the failing and the hanging one too.
      await waitFor("the hooks to have run", () =>
        log().includes("hook 40-hangs (dark) was ended after its time limit of 2 s"),
      );
      assert.deepEqual(hookRuns(), [
        "10-first dark dark",
        "20-second dark dark",
        "30-fails dark dark",
        "40-hangs dark dark",
      ]);
      assert.match(log(), /\[INFO\] hook 10-first \(dark\) ended with exit status 0/);
      assert.match(
        log(),
        /\[WARN\] hook 30-fails \(dark\) ended with exit status 3; output: no such theme/,
      );
      assert.match(log(), /\[WARN\] hook 50-shared skipped: others may write to it/);
    });

    test("--toggle twice, and the next switch is on time while a hook hangs", async () => {
      rmSync(ran, { force: true });
      assert.equal((await dusklight(["--toggle"])).code, 0);
      await waitFor(
        "color-scheme default",
        async () => (await gsettingsGet("color-scheme")) === "default",
        2000,
      );
      await waitFor("the caption for dark", async () => (await caption()) === "Switch to dark");
      // The light switch's hooks are still on their way to the hanging one.
      await waitFor("the hanging hook to start", () => hookRuns().includes("40-hangs light light"));
      assert.equal((await dusklight(["--toggle"])).code, 0);
      await waitFor(
        "color-scheme prefer-dark while a hook hangs",
        async () => (await gsettingsGet("color-scheme")) === "prefer-dark",
        1000,
      );
      await waitFor("the caption for light", async () => (await caption()) === "Switch to light");
      // Then the dark switch's hooks, after the light one's.
      await waitFor(
        "the second switch's hooks",
        () => hookRuns().includes("40-hangs dark dark"),
        10_000,
      );
      assert.deepEqual(hookRuns().slice(4), [
        "10-first dark dark",
        "20-second dark dark",
        "30-fails dark dark",
        "40-hangs dark dark",
      ]);
    });

    test("a switch the page makes runs the hooks too", async () => {
      rmSync(ran, { force: true });
      assert.deepEqual(await app.invoke("set_system_theme", { isLight: true }), { value: null });
      await waitFor("the page's switch's hooks", () =>
        hookRuns().includes("20-second light light"),
      );
      await waitFor("the caption for dark", async () => (await caption()) === "Switch to dark");
    });

    test("--status says the next moment while switching is on, and only the mode once it is off", async () => {
      // Day-time starts three hours from now and ends six hours from now: dark is due now.
      const times = [clock(3), clock(6)];
      await app.restartPageWith({ open: true, times });
      await waitFor(
        "the due mode",
        async () => (await gsettingsGet("color-scheme")) === "prefer-dark",
      );
      await waitFor("the status with the next moment", async () => {
        const status = await dusklight(["--status"], { display: false });
        return status.out === `dark\nnext: light at ${times[0]}\n` && status.code === 0;
      });
      await app.restartPageWith({ open: false });
      await waitFor(
        "the status without it",
        async () => (await dusklight(["--status"], { display: false })).out === "dark\n",
      );
    });

    test("an unknown option leaves the running instance alone", async () => {
      const before = await gsettingsGet("color-scheme");
      const unknown = await dusklight(["--dark", "--darker"]);
      assert.equal(unknown.code, 2);
      await sleep(300);
      assert.equal(await gsettingsGet("color-scheme"), before);
      assert.equal(await app.call(() => document.visibilityState), "hidden");
    });
  });

  // Sent while the instance starts, before its page has evaluated the due mode: the switch waits
  // for that evaluation, comes after it and stays, where the start used to undo it.
  test("--dark sent while the instance starts stays", async () => {
    // Light is due: day-time began three hours ago and ends in three.
    const first = await launch({
      hidden: true,
      record: { open: true, times: [clock(-3), clock(3)], rcrl: false, language: "en_US" },
    });
    await first.close();
    // The bus lets the name go a little after the process ended: until then a launch would find
    // the old holder there, and a command sent to it would find nobody.
    await waitFor(
      "the first instance's bus name let go",
      async () => !(await busNameOwned("com.Dusklight.cn")),
      5000,
    );
    await gsettingsSet("color-scheme", "default");
    rmSync(ran, { force: true });

    const starting = launch();
    let app;
    try {
      await waitFor("the instance's bus name", () => busNameOwned("com.Dusklight.cn"), 15_000, 10);
      const dark = await dusklight(["--dark"]);
      assert.equal(dark.code, 0, dark.err);
      assert.equal(dark.out, "the running instance switched: dark\n");
      app = await starting;
      await sleep(3000);
      assert.equal(await gsettingsGet("color-scheme"), "prefer-dark");
      await waitFor("the switch's hooks", () => hookRuns().includes("20-second dark dark"));
      assert.equal(
        hookRuns().some((line) => line.includes(" light ")),
        false,
        hookRuns().join("; "),
      );
    } finally {
      await (app ?? (await starting.catch(() => undefined)))?.close();
    }
  });
});
