// A day of the program as it mostly lives, in four minutes: started at login with its window
// hidden, it lets its page sleep once the grace period is over, and then holds no web engine at
// all. Between moments the host answers the tray itself, wakes the page shortly before each
// moment so that it switches on time, loads it again when its web process is killed, and quits at
// once. Started without a driver, as at login; everything is watched from outside: the process
// tree, the desktop's colour scheme, the tray over D-Bus and the host's log.
//
// The range runs backwards (its light moment a minute after its dark one), so that the program
// starts dark and the next two moments are dark and then light, each a few minutes from now.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  alive,
  binary,
  descendants,
  engineProcesses,
  gsettingsGet,
  gsettingsSet,
  killAll,
  launch,
  logFiles,
  sleep,
  waitFor,
  waitForStored,
  windowStateFile,
} from "./harness.mjs";
import { registeredItem, startPanel } from "./panel.mjs";

const autostartEntry = resolve(
  process.env.XDG_CONFIG_HOME ?? `${process.env.HOME}/.config`,
  "autostart/Dusklight.desktop",
);

const pad = (n) => String(n).padStart(2, "0");
const clock = (date) => `${pad(date.getHours())}:${pad(date.getMinutes())}`;

describe("a page that sleeps between moments", { timeout: 420_000 }, () => {
  let panel, host, service, logStart, dark, light;
  let exit = null;
  const logSince = () =>
    existsSync(logFiles.folderTarget)
      ? readFileSync(logFiles.folderTarget).subarray(logStart).toString()
      : "";
  const asleep = () => alive(host.pid) && engineProcesses(host.pid).length === 0;
  const switchCaption = async () =>
    (await panel.ask("layout", { service })).layout.children.find((row) =>
      String(row.props.label).startsWith("Switch to"),
    )?.props.label;

  before(async () => {
    await gsettingsSet("color-scheme", "default");
    panel = await startPanel();
    // The page must sleep (a minute after the start) before the dark moment comes, and the host
    // leaves it awake within half a minute of a moment: the dark moment is the minute boundary
    // after next, once that is 103 to 113 s away (some 95 to 105 s after the program starts,
    // below); the light one is the minute after it.
    const untilMinute = () => 60 - new Date().getSeconds();
    while (untilMinute() < 43 || untilMinute() > 53) await sleep(250);
    dark = new Date();
    dark.setSeconds(120, 0);
    light = new Date(dark.getTime() + 60_000);
    const record = JSON.stringify({
      open: true,
      rcrl: false,
      times: [clock(light), clock(dark)],
      StartShow: false,
      language: "en_US",
    });
    const first = await launch({ hidden: true });
    await first.call((text) => localStorage.setItem("Data", text), record);
    await waitForStored(record, "the record in the storage folder");
    await first.close();
    rmSync(windowStateFile, { force: true });
    logStart = existsSync(logFiles.folderTarget) ? statSync(logFiles.folderTarget).size : 0;
    host = spawn(binary, [], { stdio: "ignore" });
    host.on("exit", (code) => (exit = code));
    service = await registeredItem(panel, host.pid);
  });
  after(async () => {
    if (host) await killAll([...descendants(host.pid), host.pid]);
    await panel?.close();
    rmSync(autostartEntry, { force: true });
  });

  test("after the grace period the page sleeps and no web engine process is left", async () => {
    // The range makes dark due at the start.
    await waitFor(
      "dark at the start",
      async () => (await gsettingsGet("color-scheme")) === "prefer-dark",
      15_000,
    );
    await waitFor("the page to sleep", asleep, 100_000, 500);
    assert.match(logSince(), /the page sleeps until .*, before the dark moment at /);
    assert.ok(Date.now() < dark.getTime() - 20_000, "the page slept too late for the test");
  });

  test("the tray's switch while the page sleeps is made by the host, and the caption follows", async () => {
    assert.equal(await switchCaption(), "Switch to light");
    const { layout } = await panel.ask("layout", { service });
    const row = layout.children.find((r) => r.props.label === "Switch to light");
    await panel.ask("click", { service, id: row.id });
    await waitFor(
      "the switch to light",
      async () => (await gsettingsGet("color-scheme")) === "default",
      3000,
      50,
    );
    await waitFor(
      'the tray to offer "Switch to dark"',
      async () => (await switchCaption()) === "Switch to dark",
    );
    // Nothing woke the page for it.
    assert.ok(asleep());
    // Started with the session from now on: each page the host loads asks, and stores the answer.
    mkdirSync(resolve(autostartEntry, ".."), { recursive: true });
    writeFileSync(
      autostartEntry,
      "[Desktop Entry]\nType=Application\nName=Dusklight\nExec=dusklight\n",
    );
  });

  test("the host wakes the page before the dark moment, and it switches on time", async () => {
    await waitFor(
      "the page to be woken",
      () => engineProcesses(host.pid).length > 0,
      dark.getTime() - Date.now(),
      200,
    );
    assert.ok(Date.now() < dark.getTime(), "the page was woken after its moment");
    await waitFor(
      "the scheduled switch to dark",
      async () => (await gsettingsGet("color-scheme")) === "prefer-dark",
      dark.getTime() - Date.now() + 5000,
      100,
    );
    assert.match(logSince(), /waking the page \(moment\)/);
  });

  test("a web process killed unasked is noticed, and the next moment still switches", async () => {
    const [web] = await waitFor("the page's web process", () => {
      const found = engineProcesses(host.pid, "WebKitWebProces");
      return found.length > 0 && found;
    });
    process.kill(web, "SIGKILL");
    await waitFor(
      "the crash in the log",
      () => /the page's web engine ended unasked/.test(logSince()),
      5000,
    );
    await waitFor(
      "the page loaded again",
      () => /waking the page \(crashed\)/.test(logSince()),
      5000,
    );
    await waitFor(
      "the scheduled switch to light",
      async () => (await gsettingsGet("color-scheme")) === "default",
      light.getTime() - Date.now() + 5000,
      100,
    );
    assert.ok(Date.now() >= light.getTime(), "light came before its moment");
    assert.ok(alive(host.pid));
  });

  test("a quit while the page sleeps ends the program at once with status 0", async () => {
    await waitFor("the page to sleep again", asleep, 30_000, 200);
    const { layout } = await panel.ask("layout", { service });
    const asked = Date.now();
    await panel.ask("click", { service, id: layout.children.at(-1).id });
    await waitFor("the program to end", () => exit !== null, 2500, 20);
    assert.equal(exit, 0);
    assert.ok(Date.now() - asked < 2500);
    // What a woken page stored outlived its sleeps, and the web engine's ends with them.
    await waitForStored('"Autostart":true', "the answer a woken page stored, on disk");
  });
});
