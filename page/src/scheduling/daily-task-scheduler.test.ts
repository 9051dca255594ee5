import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { DAY_MS, DailyTaskScheduler, parseClock } from "./daily-task-scheduler";

let log: MockInstance<typeof console.log>;

beforeEach(() => {
  vi.useFakeTimers();
  log = vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(() => {
  DailyTaskScheduler.clearAllTasks();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function at(clock: string): void {
  vi.setSystemTime(new Date(`2026-03-10T${clock}`));
}

it.each([
  ["6:00", { hours: 6, minutes: 0 }],
  ["06:00", { hours: 6, minutes: 0 }],
  ["5:7", { hours: 5, minutes: 7 }],
  ["7:05", { hours: 7, minutes: 5 }],
  [" 19 : 40 ", { hours: 19, minutes: 40 }],
  ["0:0", { hours: 0, minutes: 0 }],
  ["23:59", { hours: 23, minutes: 59 }],
  ["24:00", null],
  ["6:60", null],
  ["006:00", null],
  ["6:000", null],
  ["6", null],
  [":30", null],
  ["6:", null],
  ["-1:30", null],
  ["6.5:00", null],
  ["x:00", null],
  ["06:00:00", null],
  ["", null],
  [600, null],
  [null, null],
])("parseClock(%j) is %j", (text, clock) => {
  expect(parseClock(text)).toEqual(clock);
});

describe("addTask", () => {
  it.each([
    { now: "17:59:30", time: "18:00", first: 30_000 },
    { now: "06:15:20", time: "06:15", first: DAY_MS - 20_000 },
    { now: "06:15:00", time: "6:15", first: 0 },
    { now: "06:14:59.999", time: "06:15", first: 1 },
    { now: "05:00:00", time: "5:7", first: 7 * 60_000 },
  ])("at $now arms $time to fire after $first ms, then every day", ({ now, time, first }) => {
    at(now);
    const onExecute = vi.fn();
    DailyTaskScheduler.addTask({ time, data: { msg: "TypeA" }, onExecute });

    if (first > 0) {
      vi.advanceTimersByTime(first - 1);
      expect(onExecute).not.toHaveBeenCalled();
    }
    vi.advanceTimersByTime(first > 0 ? 1 : 0);
    expect(onExecute).toHaveBeenCalledOnce();
    expect(onExecute).toHaveBeenCalledWith(time, { msg: "TypeA" });

    vi.advanceTimersByTime(DAY_MS - 1);
    expect(onExecute).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1 + DAY_MS);
    expect(onExecute).toHaveBeenCalledTimes(3);
  });

  it.each(["", "6", "x:00", "24:00", "6:60", "6:", "06:00:00"])(
    "refuses %j and leaves the table as it was",
    (time) => {
      at("05:00:00");
      DailyTaskScheduler.addTask({ time: "07:00", data: null, onExecute: vi.fn() });
      expect(() => DailyTaskScheduler.addTask({ time, data: null, onExecute: vi.fn() })).toThrow(
        RangeError,
      );
      expect(DailyTaskScheduler.listTasks()).toEqual(["07:00"]);
    },
  );

  it("replaces a task of the same key, moving it to the end", () => {
    at("12:00:00");
    const first = vi.fn();
    const second = vi.fn();
    DailyTaskScheduler.addTask({ time: "18:00", data: 1, onExecute: first });
    DailyTaskScheduler.addTask({ time: "8:00", data: 2, onExecute: vi.fn() });
    DailyTaskScheduler.addTask({ time: "18:00", data: 3, onExecute: second });

    expect(log).toHaveBeenCalledWith("已删除定时任务: 18:00");
    expect(DailyTaskScheduler.listTasks()).toEqual(["8:00", "18:00"]);
    vi.advanceTimersByTime(6 * 3600_000);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("18:00", 3);
  });

  it("keeps 6:00 and 06:00 apart: both fire", () => {
    at("05:00:00");
    const onExecute = vi.fn();
    DailyTaskScheduler.addTask({ time: "6:00", data: "a", onExecute });
    DailyTaskScheduler.addTask({ time: "06:00", data: "b", onExecute });
    vi.advanceTimersByTime(3600_000);
    expect(onExecute.mock.calls).toEqual([
      ["6:00", "a"],
      ["06:00", "b"],
    ]);
  });

  it("keeps repeating after a callback that throws or rejects, and keeps the key's place", () => {
    at("05:00:00");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const throws = vi.fn(() => {
      throw new Error("boom");
    });
    const rejects = vi.fn(() => Promise.reject(new Error("no")));
    DailyTaskScheduler.addTask({ time: "06:00", data: null, onExecute: throws });
    DailyTaskScheduler.addTask({ time: "07:00", data: null, onExecute: rejects });
    vi.advanceTimersByTime(2 * 3600_000 + DAY_MS);
    expect([throws.mock.calls.length, rejects.mock.calls.length]).toEqual([2, 2]);
    expect(DailyTaskScheduler.listTasks()).toEqual(["06:00", "07:00"]);
    expect(error).toHaveBeenCalled();
  });
});

describe("removing", () => {
  it("removeTask cancels one key and logs only when it was there", () => {
    at("05:00:00");
    const onExecute = vi.fn();
    DailyTaskScheduler.addTask({ time: "06:00", data: null, onExecute });
    DailyTaskScheduler.removeTask("6:00");
    DailyTaskScheduler.removeTask("06:00");
    expect(log.mock.calls).toEqual([["已删除定时任务: 06:00"]]);
    vi.advanceTimersByTime(DAY_MS * 2);
    expect(onExecute).not.toHaveBeenCalled();
  });

  it("clearAllTasks stops one-shot and repeating timers, and logs even when empty", () => {
    at("05:00:00");
    const onExecute = vi.fn();
    DailyTaskScheduler.addTask({ time: "05:00", data: null, onExecute });
    DailyTaskScheduler.addTask({ time: "06:00", data: null, onExecute });
    vi.advanceTimersByTime(0);
    expect(onExecute).toHaveBeenCalledOnce();

    DailyTaskScheduler.clearAllTasks();
    DailyTaskScheduler.clearAllTasks();
    vi.advanceTimersByTime(DAY_MS * 2);
    expect(onExecute).toHaveBeenCalledOnce();
    expect(DailyTaskScheduler.listTasks()).toEqual([]);
    expect(log.mock.calls.filter(([line]) => line === "所有定时任务已清除")).toHaveLength(2);
  });
});

describe("across clock changes", () => {
  afterEach(() => vi.unstubAllEnvs());

  // Each task armed the evening before a change, then left alone for four days: every firing at
  // its own clock time, except where a spring change skips it on that day.
  it.each([
    {
      name: "Santiago, autumn change at midnight",
      zone: "America/Santiago",
      armed: "2027-04-03T20:00:00-03:00",
      time: "07:00",
      fired: ["Sun Apr 04 07:00", "Mon Apr 05 07:00", "Tue Apr 06 07:00", "Wed Apr 07 07:00"],
    },
    {
      name: "Santiago, spring change at midnight",
      zone: "America/Santiago",
      armed: "2027-09-04T20:00:00-04:00",
      time: "07:00",
      fired: ["Sun Sep 05 07:00", "Mon Sep 06 07:00", "Tue Sep 07 07:00", "Wed Sep 08 07:00"],
    },
    {
      name: "Berlin, a time inside the skipped hour",
      zone: "Europe/Berlin",
      armed: "2027-03-27T20:00:00+01:00",
      time: "02:30",
      fired: ["Sun Mar 28 03:30", "Mon Mar 29 02:30", "Tue Mar 30 02:30", "Wed Mar 31 02:30"],
    },
    {
      name: "Havana, a time inside the skipped hour at midnight",
      zone: "America/Havana",
      armed: "2027-03-13T20:00:00-05:00",
      time: "0:30",
      fired: ["Sun Mar 14 01:30", "Mon Mar 15 00:30", "Tue Mar 16 00:30", "Wed Mar 17 00:30"],
    },
    {
      name: "Lord Howe, a time inside a skipped half hour",
      zone: "Australia/Lord_Howe",
      armed: "2027-10-02T20:00:00+10:30",
      time: "02:15",
      fired: ["Sun Oct 03 02:45", "Mon Oct 04 02:15", "Tue Oct 05 02:15", "Wed Oct 06 02:15"],
    },
    {
      name: "Berlin, a time inside the repeated hour",
      zone: "Europe/Berlin",
      armed: "2027-10-30T20:00:00+02:00",
      time: "02:30",
      fired: ["Sun Oct 31 02:30", "Mon Nov 01 02:30", "Tue Nov 02 02:30", "Wed Nov 03 02:30"],
    },
  ])("$name", ({ zone, armed, time, fired }) => {
    vi.stubEnv("TZ", zone);
    vi.setSystemTime(new Date(armed));
    const firings: string[] = [];
    DailyTaskScheduler.addTask({
      time,
      data: null,
      onExecute: () => {
        const now = new Date();
        firings.push(`${now.toDateString().slice(0, 10)} ${now.toTimeString().slice(0, 5)}`);
      },
    });
    vi.advanceTimersByTime(4 * DAY_MS);
    expect(firings).toEqual(fired);
  });
});
