// The host's "clock-changed" in the theme controller: the daily tasks are armed again from the
// clock as it reads now, and the due mode is judged against the colour-scheme query's answer.
// Each task is armed for its next occurrence by the local clock at every firing, so a
// daylight-saving change puts no task off, whether or not the page hears of it.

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
  { event: false, fired: "Sun Mar 29 2026 18:00 false" },
  { event: true, fired: "Sun Mar 29 2026 18:00 false" },
])(
  "after the change to summer time the dark task fires at $fired (clock-changed: $event)",
  async ({ event, fired }) => {
    vi.setSystemTime(new Date("2026-03-28T12:00:00"));
    await started({ open: true, rcrl: false, times: ["07:00", "18:00"] });

    // Saturday 18:00: the first firing, after which the task is armed for Sunday's 18:00, 23
    // hours of elapsed time later.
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

it.each([
  {
    name: "a wake after a missed moment applies its mode, judged against the query",
    from: "2026-03-10T17:00:00",
    to: "2026-03-10T19:30:00",
    light: true,
    sent: ["Tue Mar 10 2026 19:30 false"],
  },
  {
    name: "a wake with no moment in the gap leaves the mode chosen by hand",
    from: "2026-03-10T12:00:00",
    to: "2026-03-10T12:05:00",
    light: false,
    sent: [],
  },
  {
    name: "a clock set back has no gap, whatever the range says now",
    from: "2026-03-10T19:00:00",
    to: "2026-03-10T17:30:00",
    light: false,
    sent: [],
  },
  {
    name: "a sleep of days applies only the latest moment it swallowed",
    from: "2026-03-10T12:00:00",
    to: "2026-03-13T08:00:00",
    light: false,
    sent: ["Fri Mar 13 2026 08:00 true"],
  },
])("$name", async ({ from, to, light: before, sent: expected }) => {
  vi.setSystemTime(new Date(from));
  light = before;
  const { themeDack } = await started({ open: true, rcrl: false, times: ["07:00", "18:00"] });
  // Asleep: the clock moves on and no timer runs.
  vi.setSystemTime(new Date(to));
  fake.emit("clock-changed", { reason: "resumed" });
  await vi.advanceTimersByTimeAsync(0);
  expect(sent).toEqual(expected);
  if (expected.length) expect(themeDack).toHaveBeenCalledWith(light ? false : true);
  expect(DailyTaskScheduler.listTasks()).toEqual(["07:00", "18:00"]);
});

it("in sun mode runs the missed task's refresh after catching up", async () => {
  vi.setSystemTime(new Date("2026-03-10T12:00:00"));
  light = true;
  const citiInit = vi.fn();
  const record = {
    ...defaults,
    open: true,
    rcrl: true,
    city: { id: "101010100", name: "Beijing - Beijing" },
    times: ["06:20", "18:10"],
  };
  const controller = createThemeController({
    current: () => record,
    cityRefresh: { openRc: () => {}, citiInit },
    setThemeDack: () => {},
    setSpinning: () => {},
    lightQuery: () => ({ matches: light }) as MediaQueryList,
  });
  controller.armDailyTasks(record.open, record.times);
  vi.setSystemTime(new Date("2026-03-31T21:00:00"));
  controller.clockChanged();
  await vi.advanceTimersByTimeAsync(0);
  expect(sent).toEqual(["Tue Mar 31 2026 21:00 false"]);
  expect(citiInit.mock.calls).toEqual([["101010100"]]);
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
