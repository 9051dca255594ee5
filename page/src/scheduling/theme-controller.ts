// The decisions behind the page's colour mode: which mode is due now, the day-time range in sun
// mode, the two daily tasks, what a task does when it fires, and the tray's toggle. The React
// side (use-theme-controller.ts) decides when each of these runs.

import { setSystemTheme } from "../host";
import type { CityRefresh } from "./city-refresh";
import { DailyTaskScheduler, parseClock } from "./daily-task-scheduler";
import type { AppData } from "./settings-store";

export const LIGHT_QUERY = "(prefers-color-scheme: light)";

export interface TaskData {
  msg: "TypeA" | "TypeB";
}

/** Entry `index` of a stored list, which may have been stored as anything at all. */
function entry(list: unknown, index: number): unknown {
  return Array.isArray(list) ? (list as unknown[])[index] : undefined;
}

/** Today at the clock time `text`, or null (an invalid moment) when it does not read as one. */
export function clockMoment(text: unknown, now: Date): Date | null {
  const clock = parseClock(text);
  if (!clock) return null;
  const moment = new Date(now);
  moment.setHours(clock.hours, clock.minutes, 0, 0);
  return moment;
}

export interface DueMode {
  isLight: boolean;
  text: string;
}

/**
 * Light strictly between the range's two moments of today, dark otherwise: at the very start and
 * end moments, for a range that does not run forwards, and when a moment is invalid.
 */
export function dueMode(times: unknown, now: Date): DueMode {
  const start = clockMoment(entry(times, 0), now);
  const end = clockMoment(entry(times, 1), now);
  if (start && end && now > start && now < end) {
    return { isLight: true, text: "现在是日出后，日落前" };
  }
  if (start && now < start) return { isLight: false, text: "现在是日出前" };
  return { isLight: false, text: "现在是日落后" };
}

/**
 * A clock text moved by `shift` minutes (rounded to whole minutes), wrapped into one day, as
 * "HH:mm". Throws a RangeError for a text that does not read as a clock time rather than make
 * "NaN:NaN" out of it.
 */
export function shiftTime(text: string, shift: number): string {
  const clock = parseClock(text);
  if (!clock || !Number.isFinite(shift)) {
    throw new RangeError(`cannot shift ${JSON.stringify(text)} by ${shift} minutes`);
  }
  const moved = clock.hours * 60 + clock.minutes + Math.round(shift);
  const total = ((moved % 1440) + 1440) % 1440;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}

/**
 * Sun mode's range: `deviation` minutes after sunrise to `deviation` minutes before sunset. Null
 * unless `rawTime` is two clock texts and `deviation` a number; a scraped value that is not a
 * time must not become a range.
 */
export function deriveTimes(rawTime: unknown, deviation: unknown): string[] | null {
  if (!Array.isArray(rawTime) || rawTime.length !== 2) return null;
  const [sunrise, sunset] = rawTime as unknown[];
  if (!parseClock(sunrise) || !parseClock(sunset) || typeof deviation !== "number") return null;
  if (!Number.isFinite(deviation)) return null;
  return [shiftTime(sunrise as string, deviation), shiftTime(sunset as string, -deviation)];
}

export interface ControllerState {
  themeDack: boolean;
  spinning: boolean;
}

export interface ControllerDeps {
  /** The current record; a daily task reads it when it fires. */
  current: () => AppData;
  cityRefresh: CityRefresh;
  setThemeDack: (dark: boolean) => void;
  setSpinning: (busy: boolean) => void;
  lightQuery: () => MediaQueryList;
}

export interface ThemeController {
  applyDueMode: (times: unknown, themeDack: boolean) => Promise<void>;
  armDailyTasks: (open: unknown, times: unknown) => void;
  runDailyTask: (time: string, data: TaskData) => Promise<void>;
  /** The tray's "switch": true when it went ahead, false when ignored because the page is busy. */
  trayToggle: (state: ControllerState) => boolean;
  /** The colour-scheme notification: the mode the page sees, and the end of the busy state. */
  colourSchemeChanged: () => void;
  /**
   * The host's "clock-changed" (a wake from sleep, a set time or zone, a daylight-saving change):
   * with switching on, the tasks are armed again and the due mode applied once.
   */
  clockChanged: () => void;
}

export function createThemeController(deps: ControllerDeps): ThemeController {
  const { cityRefresh, setThemeDack, setSpinning } = deps;

  // WebKitGTK answers the colour-scheme query correctly while the page is hidden, but holds back
  // its change event until the window is shown again. A page that spends the day in the tray
  // would keep a stale themeDack (and the tray toggle would go the wrong way), so after each of
  // our own switches the query is read directly as well.
  const readThemeDack = () => setThemeDack(!deps.lightQuery().matches);

  const controller: ThemeController = {
    async applyDueMode(times, themeDack) {
      // A range stored as something other than a list is not evaluated at all.
      if (!Array.isArray(times)) return;
      const { isLight, text } = dueMode(times, new Date());
      if (isLight !== themeDack) return;
      setSpinning(true);
      try {
        await setSystemTheme(isLight);
        console.log(text);
        readThemeDack();
      } catch (err) {
        console.error("set_system_theme failed:", err);
      } finally {
        setSpinning(false);
      }
    },

    armDailyTasks(open, times) {
      DailyTaskScheduler.clearAllTasks();
      if (!open) return;
      const light = entry(times, 0);
      const dark = entry(times, 1);
      if (!light || !dark) return;
      try {
        // Both ends are read before either is armed: a range with one bad end arms nothing,
        // rather than a light task with no dark one to end its day.
        for (const time of [light, dark]) {
          if (!parseClock(time)) throw new RangeError(`not a clock time: ${JSON.stringify(time)}`);
        }
        const onExecute = controller.runDailyTask;
        // Light first, so that when both moments are equal the dark task replaces it.
        DailyTaskScheduler.addTask<TaskData>({
          time: light as string,
          data: { msg: "TypeA" },
          onExecute,
        });
        DailyTaskScheduler.addTask<TaskData>({
          time: dark as string,
          data: { msg: "TypeB" },
          onExecute,
        });
        console.log("Tasks added successfully", DailyTaskScheduler.listTasks());
      } catch (err) {
        console.error("Failed to add tasks:", err);
      }
    },

    async runDailyTask(time, data) {
      const line = `执行任务: ${time}, 数据:`;
      console.log(line, data);
      const isLight = data.msg === "TypeA" ? true : data.msg === "TypeB" ? false : undefined;
      if (isLight !== undefined) {
        console.log(line + data.msg);
        try {
          await setSystemTheme(isLight);
        } catch (err) {
          console.error("set_system_theme failed:", err);
          return;
        }
        readThemeDack();
      }
      console.log(DailyTaskScheduler.listTasks());
      const { rcrl, city } = deps.current();
      // Re-resolving the city leads, through the sun-data refresh, to tomorrow's range.
      if (rcrl) cityRefresh.citiInit((city as Partial<AppData["city"]> | null)?.id ?? "");
    },

    trayToggle(state) {
      // The query is read afresh: a change made by another program while the page was hidden
      // has not reached themeDack (WebKit holds the change event back until the page is shown).
      const themeDack = !deps.lightQuery().matches;
      if (themeDack !== state.themeDack) setThemeDack(themeDack);
      console.log("switch dark", !themeDack);
      if (state.spinning) return false;
      setSpinning(true);
      setTimeout(() => {
        setSystemTheme(themeDack).then(controller.colourSchemeChanged, (err: unknown) => {
          console.error("set_system_theme failed:", err);
          setSpinning(false);
        });
      }, 10);
      return true;
    },

    colourSchemeChanged() {
      readThemeDack();
      setSpinning(false);
    },

    clockChanged() {
      const { open, times } = deps.current();
      if (!open) return;
      // The timers count elapsed time: after a sleep they are late by the time slept, and after
      // a change of the clock or its offset every later firing is off by that change. Arming
      // again measures from the clock as it reads now (and restarts the 24 h repeat).
      controller.armDailyTasks(open, times);
      // A hidden page's themeDack can be stale (another program, or a switch the sleeping
      // machine missed, may have changed the mode): the query's answer now is what counts.
      const themeDack = !deps.lightQuery().matches;
      setThemeDack(themeDack);
      void controller.applyDueMode(times, themeDack);
    },
  };
  return controller;
}
