// The host's "clock-changed" in the theme controller: the daily tasks are armed again from the
// clock as it reads now, so a 24 h repeat that a daylight-saving change put an hour off fires at
// the stored time again; and the due mode is judged against the colour-scheme query's answer.

import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { onClockChanged } from "../host";
import { installFakeBridge, type FakeBridge } from "../host/fake-bridge";
import { DailyTaskScheduler } from "./daily-task-scheduler";
import { buildDefaultAppData, type AppData } from "./settings-store";
import { createThemeController } from "./theme-controller";

const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false });

let fake: FakeBridge;
let light: boolean;
/** Each set_system_theme, with the local time it was sent at. */
let sent: string[];

beforeEach(() => {
  // The last Sunday of March 2026 in Berlin: 02:00 CET becomes 03:00 CEST.
  vi.stubEnv("TZ", "Europe/Berlin");
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => {});
  light = false;
  sent = [];
  fake = installFakeBridge();
  fake.respond("set_system_theme", (args) => {
    const now = new Date();
    sent.push(`${now.toDateString()} ${now.toTimeString().slice(0, 5)} ${String(args?.isLight)}`);
    light = args?.isLight === true;
    return null;
  });
});

afterEach(() => {
  DailyTaskScheduler.clearAllTasks();
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
});

async function started(stored: Partial<AppData>) {
  const record = { ...defaults, ...stored };
  const themeDack = vi.fn();
  const controller = createThemeController({
    current: () => record,
    cityRefresh: { openRc: () => {}, citiInit: () => {} },
    setThemeDack: themeDack,
    setSpinning: () => {},
    lightQuery: () => ({ matches: light }) as MediaQueryList,
  });
  await onClockChanged(() => controller.clockChanged());
  controller.armDailyTasks(record.open, record.times);
  return { controller, themeDack };
}

it.each([
  { event: false, fired: "Sun Mar 29 2026 19:00 false" },
  { event: true, fired: "Sun Mar 29 2026 18:00 false" },
])(
  "after the change to summer time the dark task fires at $fired (clock-changed: $event)",
  async ({ event, fired }) => {
    vi.setSystemTime(new Date("2026-03-28T12:00:00"));
    await started({ open: true, rcrl: false, times: ["07:00", "18:00"] });

    // Saturday 18:00: the first firing, after which the task repeats every 24 h of elapsed time.
    await vi.advanceTimersByTimeAsync(6 * 3600_000);
    expect(sent).toEqual(["Sat Mar 28 2026 18:00 false"]);

    // Sunday 03:00 CEST, just after the change: the host tells the page.
    await vi.advanceTimersByTimeAsync(8 * 3600_000);
    if (event) expect(fake.emit("clock-changed", { reason: "offset-changed" })).toBe(1);
    sent = [];
    // Light is due and in force (the 07:00 task sees to it), so only the tasks speak from here.
    light = true;
    await vi.advanceTimersByTimeAsync(16 * 3600_000 + 60_000);
    const dark = sent.filter((line) => line.endsWith("false"));
    expect(dark).toEqual([fired]);
  },
);

it("applies the due mode once against the query's answer, not the page's stale flag", async () => {
  vi.setSystemTime(new Date("2026-03-10T19:30:00"));
  // The page last saw light; the desktop went dark meanwhile; 18:00 has passed during a sleep.
  light = false;
  const { themeDack } = await started({ open: true, rcrl: false, times: ["07:00", "18:00"] });
  light = true;
  fake.emit("clock-changed", { reason: "resumed" });
  await vi.advanceTimersByTimeAsync(0);
  // Light in force at 19:30 with the range 07:00–18:00: dark is due.
  expect(sent).toEqual(["Tue Mar 10 2026 19:30 false"]);
  expect(themeDack).toHaveBeenCalledWith(false);
  expect(DailyTaskScheduler.listTasks()).toEqual(["07:00", "18:00"]);
});

it("does nothing while switching is off", async () => {
  vi.setSystemTime(new Date("2026-03-10T19:30:00"));
  light = true;
  await started({ open: false, rcrl: false, times: ["07:00", "18:00"] });
  fake.emit("clock-changed", { reason: "time-set" });
  await vi.advanceTimersByTimeAsync(0);
  expect(sent).toEqual([]);
  expect(DailyTaskScheduler.listTasks()).toEqual([]);
});
