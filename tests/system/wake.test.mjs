// Waking from sleep in the real program: a stand-in for logind on a private system bus sends
// PrepareForSleep(true), then (false). The page, hidden in the tray with switching on and a
// fixed range whose light moment has passed, applies light within 5 s of the wake and arms both
// daily tasks again from the clock as it reads then. The desktop is turned dark behind the
// page's back first, as another program (or a switch the sleeping machine missed) would: the
// hidden page's own flag still says light, so only the colour-scheme query's answer tells.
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
import { startSystemBus } from "./system-bus.mjs";

const pad = (n) => String(n).padStart(2, "0");
const clock = (date) => `${pad(date.getHours())}:${pad(date.getMinutes())}`;
const HOUR = 3600_000;
const DAY = 24 * HOUR;

/** Milliseconds from `now` to the next `text` of the local clock, as the page's scheduler counts. */
function delayUntil(text, now) {
  const [hours, minutes] = text.split(":").map(Number);
  const target = new Date(now);
  target.setHours(hours, minutes, 0, 0);
  const delay = target.getTime() - now.getTime();
  return delay < 0 ? delay + DAY : delay;
}

describe("waking from sleep", { timeout: 180_000 }, () => {
  let bus;
  let app;
  let times;
  before(async () => {
    // A range around now that runs forwards within today, so light is due, and ends more than a
    // minute from now: not in the first or last three minutes of the day.
    const minuteOfDay = () => new Date().getHours() * 60 + new Date().getMinutes();
    while (minuteOfDay() < 3 || minuteOfDay() > 1436) await sleep(5000);
    const now = Date.now();
    const dayStart = new Date(now).setHours(0, 0, 0, 0);
    const start = new Date(Math.max(dayStart, now - 2 * HOUR));
    const end = new Date(Math.min(dayStart + DAY - 60_000, now + 2 * HOUR));
    times = [clock(start), clock(end)];

    bus = await startSystemBus();
    await gsettingsSet("color-scheme", "prefer-dark");
    app = await launch({ hidden: true, env: bus.env });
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

  test("applies the due mode within 5 s and arms both tasks again", async () => {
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
    assert.equal(
      await gsettingsGet("color-scheme"),
      "prefer-dark",
      "going to sleep changes nothing",
    );
    assert.deepEqual(await app.call(() => window.__ARMED__), []);

    const woke = new Date();
    await bus.emit("wake");
    await waitFor(
      "light within 5 s of the wake",
      async () => (await gsettingsGet("color-scheme")) === "default",
      5000,
    );

    // The two daily tasks: each delay is measured from the clock at the wake.
    const armed = await app.call(() => window.__ARMED__);
    assert.equal(armed.length, 2, `armed delays: ${armed}`);
    times.forEach((text, i) => {
      const expected = delayUntil(text, woke);
      assert.ok(
        Math.abs(armed[i] - expected) < 5000,
        `${text}: armed ${armed[i]} ms, expected about ${expected} ms`,
      );
    });

    const log = readFileSync(logFiles.perUser, "utf8");
    assert.match(
      log,
      /\[dusklight::shell::clock\]\[INFO\] clock changed \(resumed\); local time is now /,
    );
  });
});
