import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { HostFailure, installFakeBridge, type FakeBridge } from "../host/fake-bridge";
import { DailyTaskScheduler } from "./daily-task-scheduler";
import { buildDefaultAppData, type AppData } from "./settings-store";
import {
  createThemeController,
  deriveTimes,
  scheduleCopy,
  dueMode,
  shiftTime,
  type ThemeController,
} from "./theme-controller";

function at(clock: string): Date {
  const now = new Date(`2026-03-10T${clock}`);
  vi.setSystemTime(now);
  return now;
}

describe("dueMode", () => {
  const AFTER = "现在是日出后，日落前";
  const BEFORE = "现在是日出前";
  const SUNSET = "现在是日落后";
  it.each([
    { times: ["08:00", "18:00"], now: "12:00:00", light: true, text: AFTER },
    { times: ["8:00", "18:00"], now: "08:00:00.001", light: true, text: AFTER },
    { times: ["08:00", "18:00"], now: "07:00:00", light: false, text: BEFORE },
    { times: ["08:00", "18:00"], now: "08:00:00", light: false, text: SUNSET },
    { times: ["08:00", "18:00"], now: "17:59:59.999", light: true, text: AFTER },
    { times: ["08:00", "18:00"], now: "18:00:00", light: false, text: SUNSET },
    { times: ["20:00", "06:00"], now: "23:00:00", light: false, text: SUNSET },
    { times: ["20:00", "06:00"], now: "03:00:00", light: false, text: BEFORE },
    { times: ["12:00", "12:00"], now: "12:00:00", light: false, text: SUNSET },
    { times: ["", ""], now: "12:00:00", light: false, text: SUNSET },
    { times: ["8:00"], now: "12:00:00", light: false, text: SUNSET },
    { times: ["nonsense", "18:00"], now: "12:00:00", light: false, text: SUNSET },
    { times: ["08:00", "18:00", "19:00"], now: "12:00:00", light: true, text: AFTER },
    { times: ["7:5", "18:0"], now: "07:05:00.001", light: true, text: AFTER },
    { times: ["7:5", "18:0"], now: "07:04:00", light: false, text: BEFORE },
  ])("$times at $now → light $light", ({ times, now, light, text }) => {
    expect(dueMode(times, new Date(`2026-03-10T${now}`))).toEqual({ isLight: light, text });
  });
});

it.each([
  ["6:00", 15, "06:15"],
  ["18:00", -15, "17:45"],
  ["23:50", 15, "00:05"],
  ["00:10", -15, "23:55"],
  ["12:34", 0, "12:34"],
  ["5:7", 15, "05:22"],
  ["7:05", -1440, "07:05"],
  ["6:00", 2.6, "06:03"],
])("shiftTime(%s, %d) is %s", (text, shift, expected) => {
  expect(shiftTime(text, shift)).toBe(expected);
});

it.each([
  ["", 15],
  ["6:60", 0],
  ["sunrise", 0],
  ["6:00", NaN],
])("shiftTime(%j, %d) refuses", (text, shift) => {
  expect(() => shiftTime(text, shift)).toThrow(RangeError);
});

it.each([
  { rawTime: ["06:05", "19:40"], deviation: 15, times: ["06:20", "19:25"] },
  { rawTime: ["06:05", "19:40"], deviation: 0, times: ["06:05", "19:40"] },
  { rawTime: ["23:55", "00:05"], deviation: 10, times: ["00:05", "23:55"] },
  { rawTime: ["06:05", "19:40", "20:00"], deviation: 15, times: null },
  { rawTime: null, deviation: 15, times: null },
  { rawTime: ["", "19:40"], deviation: 15, times: null },
  { rawTime: ["06:05", "19:40"], deviation: "15", times: null },
  { rawTime: ["5:7", "19:4"], deviation: 15, times: ["05:22", "18:49"] },
  { rawTime: ["6:05", "25:00"], deviation: 15, times: null },
])("rawTime $rawTime with deviation $deviation derives $times", ({ rawTime, deviation, times }) => {
  expect(deriveTimes(rawTime, deviation)).toEqual(times);
});

describe("the controller's actions", () => {
  let fake: FakeBridge;
  let log: MockInstance<typeof console.log>;
  let error: MockInstance<typeof console.error>;
  let light: boolean;
  let record: AppData;
  let controller: ThemeController;
  const setThemeDack = vi.fn<(dark: boolean) => void>();
  const setSpinning = vi.fn<(busy: boolean) => void>();
  const cityRefresh = { openRc: vi.fn(), citiInit: vi.fn() };

  const sent = () => fake.calls.map((call) => call.args?.isLight);

  beforeEach(() => {
    vi.useFakeTimers();
    vi.clearAllMocks();
    log = vi.spyOn(console, "log").mockImplementation(() => {});
    error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake = installFakeBridge();
    light = false;
    // Like the host: the query answers the new mode once the command has finished.
    fake.respond("set_system_theme", (args) => {
      light = args?.isLight === true;
      return null;
    });
    record = {
      ...buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false }),
      open: true,
    };
    controller = createThemeController({
      current: () => record,
      cityRefresh,
      setThemeDack,
      setSpinning,
      lightQuery: () => ({ matches: light }) as MediaQueryList,
    });
  });

  afterEach(() => {
    DailyTaskScheduler.clearAllTasks();
    fake.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function failSetSystemTheme(): void {
    fake.respond("set_system_theme", () => {
      throw new HostFailure("command set_system_theme: bridge gone");
    });
  }

  describe("applyDueMode", () => {
    it("switches to the due mode, logs why, and reads the mode back", async () => {
      at("12:00:00");
      await controller.applyDueMode(["08:00", "18:00"], true);
      expect(sent()).toEqual([true]);
      expect(log).toHaveBeenCalledWith("现在是日出后，日落前");
      expect(setSpinning.mock.calls).toEqual([[true], [false]]);
      expect(setThemeDack).toHaveBeenLastCalledWith(false);
    });

    it.each([
      { name: "the due mode is in force", times: ["08:00", "18:00"], now: "07:00:00", dark: true },
      { name: "the range is not a list", times: null, now: "07:00:00", dark: false },
    ])("sends nothing when $name", async ({ times, now, dark }) => {
      at(now);
      await controller.applyDueMode(times, dark);
      expect(fake.calls).toEqual([]);
      expect(setSpinning).not.toHaveBeenCalled();
    });

    it("lowers spinning and changes nothing else when the command fails", async () => {
      at("12:00:00");
      failSetSystemTheme();
      await controller.applyDueMode(["08:00", "18:00"], true);
      expect(setSpinning.mock.calls).toEqual([[true], [false]]);
      expect(setThemeDack).not.toHaveBeenCalled();
      expect(log).not.toHaveBeenCalledWith("现在是日出后，日落前");
    });
  });

  describe("the daily tasks", () => {
    it("switch to light and dark at their moments, even for a reversed range", async () => {
      at("19:00:00");
      controller.armDailyTasks(true, ["20:00", "06:00"]);
      expect(DailyTaskScheduler.listTasks()).toEqual(["20:00", "06:00"]);
      expect(log).toHaveBeenCalledWith("Tasks added successfully", ["20:00", "06:00"]);

      await vi.advanceTimersByTimeAsync(3600_000);
      expect(sent()).toEqual([true]);
      await vi.advanceTimersByTimeAsync(10 * 3600_000);
      expect(sent()).toEqual([true, false]);
      // A task sends its command even when the mode is already in force.
      await vi.advanceTimersByTimeAsync(24 * 3600_000);
      expect(sent()).toEqual([true, false, true, false]);
      expect(setSpinning).not.toHaveBeenCalled();
      expect(setThemeDack.mock.calls).toEqual([[false], [true], [false], [true]]);
    });

    it.each([
      {
        name: "equal moments keep only the dark task",
        open: true,
        times: ["12:00", "12:00"],
        tasks: ["12:00"],
      },
      { name: "open off arms nothing", open: false, times: ["08:00", "18:00"], tasks: [] },
      { name: "a cleared range arms nothing", open: true, times: ["", ""], tasks: [] },
      { name: "a null range arms nothing", open: true, times: null, tasks: [] },
    ])("$name", ({ open, times, tasks }) => {
      at("09:00:00");
      DailyTaskScheduler.addTask({ time: "01:00", data: null, onExecute: () => {} });
      controller.armDailyTasks(open, times);
      expect(DailyTaskScheduler.listTasks()).toEqual(tasks);
    });

    it("the equal-moment task is the dark one", async () => {
      at("11:00:00");
      controller.armDailyTasks(true, ["12:00", "12:00"]);
      await vi.advanceTimersByTimeAsync(3600_000);
      expect(sent()).toEqual([false]);
    });

    it.each([[["08:00", "25:00"]], [["8:x", "18:00"]], [["08:00", 1800]]])(
      "arms neither end of %j and logs why, at error level",
      (times) => {
        controller.armDailyTasks(true, ["06:00", "18:00"]);
        log.mockClear();
        controller.armDailyTasks(true, times);
        expect(DailyTaskScheduler.listTasks()).toEqual([]);
        expect(error).toHaveBeenCalledWith("Failed to add tasks:", expect.any(RangeError));
        expect(log).not.toHaveBeenCalledWith("Tasks added successfully", expect.anything());
      },
    );

    it("in sun mode, a day shorter than twice the deviation is dark: no light task, said once", async () => {
      at("09:00:00");
      record = { ...record, rcrl: true, rawTime: ["11:00", "12:30"], deviation: 60 };
      const times = deriveTimes(record.rawTime, record.deviation);
      expect(times).toEqual(["12:00", "11:30"]);
      controller.armDailyTasks(true, times);
      controller.armDailyTasks(true, times);
      expect(DailyTaskScheduler.listTasks()).toEqual(["11:30"]);
      const said = log.mock.calls.filter(([line]) => String(line).includes("the day is shorter"));
      expect(said).toHaveLength(1);
      // The dark moment still switches (and refreshes); no light comes at 12:00.
      await vi.advanceTimersByTimeAsync(4 * 3600_000);
      expect(sent()).toEqual([false]);
    });

    it("in sun mode, a day whose sun does not set is light: no dark task, light at start", async () => {
      at("23:50:00");
      record = { ...record, rcrl: true, rawTime: ["00:00", "23:59"], deviation: 15 };
      const times = deriveTimes(record.rawTime, record.deviation);
      expect(times).toEqual(["00:15", "23:44"]);
      // After the range's end on the clock, and still the midnight sun's day: light.
      await controller.applyDueMode(times, true);
      expect(sent()).toEqual([true]);
      controller.armDailyTasks(true, times);
      controller.armDailyTasks(true, times);
      expect(DailyTaskScheduler.listTasks()).toEqual(["00:15"]);
      // The host's copy, for a page that sleeps, has no dark moment either.
      expect(scheduleCopy(true, times, false, true)).toEqual({
        open: true,
        light: "00:15",
        dark: "",
      });
      const said = log.mock.calls.filter(([line]) => String(line).includes("does not set"));
      expect(said).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(30 * 3600_000);
      expect(sent()).toEqual([true, true, true]);
    });

    it("arms times written with one-digit minutes", () => {
      controller.armDailyTasks(true, ["6:5", "19:7"]);
      expect(DailyTaskScheduler.listTasks()).toEqual(["6:5", "19:7"]);
    });

    it.each([
      { rcrl: true, fail: false, citiInit: [["101010100"]] },
      { rcrl: false, fail: false, citiInit: [] },
      { rcrl: true, fail: true, citiInit: [] },
    ])(
      "in sun mode $rcrl with a failing command $fail re-resolves the city $citiInit",
      async ({ rcrl, fail, citiInit }) => {
        record = { ...record, rcrl, city: { id: "101010100", name: "Beijing - Beijing" } };
        if (fail) failSetSystemTheme();
        await controller.runDailyTask("18:00", { msg: "TypeB" });
        expect(log.mock.calls.slice(0, 2)).toEqual([
          ["执行任务: 18:00, 数据:", { msg: "TypeB" }],
          ["执行任务: 18:00, 数据:TypeB"],
        ]);
        expect(cityRefresh.citiInit.mock.calls).toEqual(citiInit);
      },
    );
  });

  describe("the tray toggle", () => {
    it("is ignored while busy, but logged", () => {
      light = true;
      expect(controller.trayToggle({ themeDack: false, spinning: true })).toBe(false);
      vi.advanceTimersByTime(100);
      expect(fake.calls).toEqual([]);
      expect(log).toHaveBeenCalledWith("switch dark", true);
    });

    it("goes to dark 10 ms later while light is in force, and reads the mode back", async () => {
      light = true;
      expect(controller.trayToggle({ themeDack: false, spinning: false })).toBe(true);
      expect(setSpinning.mock.calls).toEqual([[true]]);
      await vi.advanceTimersByTimeAsync(9);
      expect(fake.calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(sent()).toEqual([false]);
      expect(setThemeDack).toHaveBeenLastCalledWith(true);
      expect(setSpinning).toHaveBeenLastCalledWith(false);
    });

    it("goes by the mode the query reports now, not by a stale themeDack", async () => {
      // Another program switched to light while the page was hidden.
      light = true;
      controller.trayToggle({ themeDack: true, spinning: false });
      expect(setThemeDack).toHaveBeenCalledWith(false);
      await vi.advanceTimersByTimeAsync(10);
      expect(sent()).toEqual([false]);
    });

    it("lowers spinning when the command fails", async () => {
      failSetSystemTheme();
      controller.trayToggle({ themeDack: true, spinning: false });
      await vi.advanceTimersByTimeAsync(10);
      expect(sent()).toEqual([true]);
      expect(setSpinning.mock.calls).toEqual([[true], [false]]);
      expect(setThemeDack).not.toHaveBeenCalled();
    });
  });
});
