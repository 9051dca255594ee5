// Waking from sleep in the real program: a stand-in for logind on a private system bus sends
// PrepareForSleep(true), then (false). The page, hidden in the tray with switching on and a
// fixed range, arms both daily tasks again from the clock as it reads at the wake. A wake applies
// a moment only when the sleep swallowed one: the mode in force otherwise stays, also one that
// another program (or the user) chose meanwhile. To swallow a moment the page's timers are
// stopped before it, as a sleeping machine's are, and the wake comes after it; the hidden page's
// own flag is stale then, so only the colour-scheme query's answer tells it what is in force.
//
// A jump of the wall clock (the kernel's cancel-on-set of the host's real-time timer) is not
// tested here: only setting the machine's real clock triggers it, which needs CAP_SYS_TIME and
// would move the clock of everything else on the machine; a time namespace moves only the
// monotonic and boot clocks, and a preload shim that fakes the time the program reads does not
// reach the kernel's timer.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { gsettingsGet, gsettingsSet, launch, logFiles, sleep, waitFor } from "./harness.mjs";
import { noonZone, startSystemBus } from "./system-bus.mjs";

const HOUR = 3600_000;

describe("waking from sleep", () => {
  let bus;
  let app;
  const zone = noonZone();
  let times;
  before(async () => {
    // The program runs in a zone where it is about noon, so that a range around now runs
    // forwards within the day and light is due, at any hour of the test.
    const now = Date.now();
    times = [zone.clock(now - 2 * HOUR), zone.clock(now + 2 * HOUR)];

    bus = await startSystemBus();
    await gsettingsSet("color-scheme", "prefer-dark");
    app = await launch({ hidden: true, env: { ...bus.env, TZ: zone.TZ } });
    await app.restartPageWith({ open: true, rcrl: false, times, StartShow: false });
    await app.invoke("window:hide");
    await app.invoke("webview:webview_hide");
    await waitFor("the page to be hidden", () =>
      app.call(() => document.visibilityState === "hidden"),
    );
    // At start the page applies the due mode itself.
    await waitFor("light at start", async () => (await gsettingsGet("color-scheme")) === "default");
  });
  after(async () => {
    await app?.close();
    await bus?.close();
  });

  // Each "clock changed (resumed)" line of the per-user log so far.
  const wakesLogged = () =>
    readFileSync(logFiles.perUser, "utf8").split("clock changed (resumed)").length - 1;

  test("a wake that swallowed no moment leaves the mode in force and arms both tasks again", async () => {
    // Another program turns the desktop dark; no moment of the range comes during the sleep.
    await gsettingsSet("color-scheme", "prefer-dark");
    await waitFor("the page's query to answer dark", async () =>
      app.call(() => !matchMedia("(prefers-color-scheme: light)").matches),
    );
    assert.equal(await app.call(() => document.visibilityState), "hidden");
    // Every timer of more than a minute the page starts from now on, with its delay: the daily
    // tasks' one-shot timers (the page has shorter timers of its own).
    await app.call(() => {
      const start = window.setTimeout;
      window.__ARMED__ = [];
      window.setTimeout = (handler, delay, ...rest) => {
        if (delay > 60_000) window.__ARMED__.push(delay);
        return start(handler, delay, ...rest);
      };
    });

    await bus.emit("sleep");
    await sleep(1000);
    assert.deepEqual(await app.call(() => window.__ARMED__), []);

    const woke = Date.now();
    await bus.emit("wake");
    const armed = await waitFor("both tasks armed again", async () => {
      const delays = await app.call(() => window.__ARMED__);
      return delays.length >= 2 ? delays : null;
    });
    await sleep(1000);
    assert.equal(await gsettingsGet("color-scheme"), "prefer-dark", "the mode in force stays");

    // Each delay is measured from the clock at the wake.
    assert.equal(armed.length, 2, `armed delays: ${armed}`);
    times.forEach((text, i) => {
      const expected = zone.delayUntil(text, woke);
      assert.ok(
        Math.abs(armed[i] - expected) < 5000,
        `${text}: armed ${armed[i]} ms, expected about ${expected} ms`,
      );
    });

    const log = readFileSync(logFiles.perUser, "utf8");
    // The line gives the new local time, in the program's zone.
    const line = new RegExp(
      String.raw`\[dusklight::shell::clock\]\[INFO\] clock changed \(resumed\); ` +
        String.raw`local time is now \d{4}-\d\d-\d\d 1[23]:\d\d:\d\d ${zone.offset.replace("+", "\\+")} `,
    );
    assert.match(log, line);
  });

  test("a second sleep soon after the first is woken from too", async () => {
    const before = wakesLogged();
    await bus.emit("sleep");
    await bus.emit("wake");
    await waitFor("the second wake in the log", () => wakesLogged() === before + 1, 5000);
  });

  test("a wake applies the moment the sleep swallowed, within 5 s", async () => {
    // The light moment is the next minute boundary; wait until it is 8 to 20 s away.
    while (60 - new Date().getSeconds() > 20 || 60 - new Date().getSeconds() < 8) {
      await sleep(250);
    }
    const moment = new Date();
    moment.setSeconds(60, 0);
    await gsettingsSet("color-scheme", "prefer-dark");
    await app.hideAtStart({
      open: true,
      rcrl: false,
      times: [zone.clock(moment.getTime()), zone.clock(moment.getTime() + 2 * HOUR)],
    });
    // Asleep: the page's timers stop.
    await app.stopTimers();
    await bus.emit("sleep");
    await sleep(moment.getTime() + 1500 - Date.now());
    assert.equal(await gsettingsGet("color-scheme"), "prefer-dark", "nothing ran during the sleep");

    await bus.emit("wake");
    await waitFor(
      "light within 5 s of the wake",
      async () => (await gsettingsGet("color-scheme")) === "default",
      5000,
    );
  });
});
