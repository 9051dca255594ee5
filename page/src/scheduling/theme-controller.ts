// The decisions behind the page's colour mode: which mode is due now, the day-time range in sun
// mode, the two daily tasks, what a task does when it fires, and the tray's toggle. The React
// side (use-theme-controller.ts) decides when each of these runs.

import { setSystemTheme, type CommandLineSwitch, type ScheduleCopy } from "../host";
import { citySun, computedRawTime, type CityRefresh } from "./city-refresh";
import { DailyTaskScheduler, parseClock } from "./daily-task-scheduler";
import type { AppData } from "./settings-store";

export const LIGHT_QUERY = "(prefers-color-scheme: light)";

/** A timer this far behind the clock has been overtaken by it, not merely run a little late. */
const OVERTAKEN_MS = 1000;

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

/** The log's words for the mode of each moment: after sunrise and before sunset, and after sunset. */
const AFTER_SUNRISE = "现在是日出后，日落前";
const AFTER_SUNSET = "现在是日落后";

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
    return { isLight: true, text: AFTER_SUNRISE };
  }
  if (start && now < start) return { isLight: false, text: "现在是日出前" };
  return { isLight: false, text: AFTER_SUNSET };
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

/** A moment of the schedule: when day-time starts (light) or ends (dark), as an instant. */
export interface Moment {
  isLight: boolean;
  at: number;
}

/**
 * The moments of the local day of `day`: light at the first entry of `times`, dark at the second.
 * A dark day (see isDarkDay) has no light moment, and neither has a range whose two entries are
 * equal, where the dark task replaces the light one; a light day (see isLightDay) has no dark
 * moment. No moments for a range that does not read.
 */
export function dayMoments(
  times: unknown,
  day: Date,
  darkDay: boolean,
  lightDay = false,
): Moment[] {
  const start = clockMoment(entry(times, 0), day);
  const end = clockMoment(entry(times, 1), day);
  if (!start || !end) return [];
  const light = { isLight: true, at: start.getTime() };
  const dark = { isLight: false, at: end.getTime() };
  if (lightDay) return [light];
  const noDayTime = darkDay || start.getTime() === end.getTime();
  return noDayTime ? [dark] : [light, dark];
}

/**
 * What the local clock shows at `at`, as milliseconds of a calendar without zones: two readings
 * compare as the clock does, so a zone changed eastward is a jump forward and one changed
 * westward a jump back, though no time has passed.
 */
export function clockReading(at: number): number {
  return at - new Date(at).getTimezoneOffset() * 60_000;
}

/** The local date of `at` as "YYYY-MM-DD", `back` days before. */
export function dateKey(at: number, back = 0): string {
  const day = new Date(at);
  day.setDate(day.getDate() - back);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${day.getFullYear()}-${pad(day.getMonth() + 1)}-${pad(day.getDate())}`;
}

/**
 * The day a moment belongs to: its local date, except that a dark moment earlier on the clock
 * than the range's light one (a sunset after midnight, a range that runs through the night) ends
 * the night of the day before. So a day can hold last night's dark and tonight's, and each is
 * one day's dark. A day without day-time keeps its one dark as its own.
 */
export function momentDay(moment: Moment, times: unknown, darkDay: boolean): string {
  const light = parseClock(entry(times, 0));
  const dark = parseClock(entry(times, 1));
  const before =
    !moment.isLight &&
    !darkDay &&
    light !== null &&
    dark !== null &&
    dark.hours * 60 + dark.minutes < light.hours * 60 + light.minutes;
  return dateKey(moment.at, before ? 1 : 0);
}

/**
 * The latest moment after the clock reading `from` and not after the clock's reading at `to`
 * (an instant), or null.
 */
export function latestMoment(
  times: unknown,
  from: number,
  to: number,
  darkDay: boolean,
  lightDay = false,
): Moment | null {
  const today = new Date(to);
  const yesterday = new Date(to);
  yesterday.setDate(yesterday.getDate() - 1);
  const until = clockReading(to);
  // Every day that reads has a moment, so the latest one is never more than a day back.
  const moments = [
    ...dayMoments(times, yesterday, darkDay, lightDay),
    ...dayMoments(times, today, darkDay, lightDay),
  ];
  let latest: Moment | null = null;
  for (const moment of moments) {
    const reading = clockReading(moment.at);
    if (reading > from && reading <= until && (!latest || moment.at >= latest.at)) latest = moment;
  }
  return latest;
}

/**
 * True when sun mode leaves the day no day-time: from sunrise to sunset is not longer than twice
 * the deviation (short winter days near the poles). A sunset after midnight is a long day.
 */
export function isDarkDay(rawTime: unknown, deviation: unknown): boolean {
  const rise = parseClock(entry(rawTime, 0));
  const set = parseClock(entry(rawTime, 1));
  if (!rise || !set || typeof deviation !== "number") return false;
  const length = set.hours * 60 + set.minutes - (rise.hours * 60 + rise.minutes);
  return (length < 0 ? length + 1440 : length) <= 2 * deviation;
}

/**
 * True when sun mode's sun does not set today: the sunrise and sunset of a midnight-sun day, as
 * the sun worked out on the machine gives them, from the day's first minute to its last. A
 * deviation that leaves even such a day no day-time makes it a dark day (see isDarkDay) instead.
 */
export function isLightDay(rawTime: unknown, deviation: unknown): boolean {
  const rise = parseClock(entry(rawTime, 0));
  const set = parseClock(entry(rawTime, 1));
  const allDay =
    !!rise &&
    !!set &&
    rise.hours * 60 + rise.minutes === 0 &&
    set.hours * 60 + set.minutes === 1439;
  return allDay && !isDarkDay(rawTime, deviation);
}

/**
 * The schedule as armDailyTasks arms it, for the host's copy: nothing is armed when switching is
 * off or either end of the range does not read, a day without day-time has no light moment, and
 * a day without night no dark one.
 */
export function scheduleCopy(
  open: unknown,
  times: unknown,
  darkDay: boolean,
  lightDay = false,
): ScheduleCopy {
  const light = entry(times, 0);
  const dark = entry(times, 1);
  if (!open || !parseClock(light) || !parseClock(dark)) return { open: false, light: "", dark: "" };
  if (lightDay) return { open: true, light: light as string, dark: "" };
  return { open: true, light: darkDay ? "" : (light as string), dark: dark as string };
}

/**
 * What makes one schedule: switching on or off, and sun mode with its deviation and city, or the
 * fixed range. A change of `times` that leaves this alone is sun mode moving its moments with the
 * sun; any other is the user's new schedule.
 */
function scheduleKey(data: AppData): string {
  const sun = data.rcrl === true;
  const cityId = (data.city as Partial<AppData["city"]> | null | undefined)?.id;
  return JSON.stringify([
    data.open,
    sun,
    sun ? data.deviation : null,
    sun ? cityId : null,
    sun ? null : data.times,
  ]);
}

export interface ControllerState {
  themeDack: boolean;
  spinning: boolean;
}

/** A moment that was handled: the day it belongs to (see momentDay), and when it was handled. */
export interface HandledMoment {
  day: string;
  at: number;
}

/**
 * What the controller holds in memory beside the record: handed to the host before the page is
 * ended, and given back to the page that is loaded after it.
 */
export interface ControllerSnapshot {
  /** The last light and dark moments that were handled, for the schedule they belong to. */
  handled: { key: string; light?: HandledMoment; dark?: HandledMoment } | null;
  /** The clock's reading (see clockReading) when no moment had last gone by unhandled. */
  lastSeen: number;
  /** The sun-mode range last said to have no day-time, or no night. */
  darkDaySaid: string | null;
  /**
   * The moments the daily tasks were armed for: a page loaded again after a sleep applies the
   * latest that came meanwhile, as its timers would have.
   */
  armed?: Moment[];
}

function readHandled(value: unknown): HandledMoment | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const { day, at } = value as Partial<Record<keyof HandledMoment, unknown>>;
  return typeof day === "string" && typeof at === "number" && Number.isFinite(at)
    ? { day, at }
    : undefined;
}

/** A snapshot as it came back from the host, or null when it does not read as one. */
export function readSnapshot(value: unknown): ControllerSnapshot | null {
  if (typeof value !== "object" || value === null) return null;
  const { handled, lastSeen, darkDaySaid, armed } = value as Partial<
    Record<keyof ControllerSnapshot, unknown>
  >;
  if (typeof lastSeen !== "number" || !Number.isFinite(lastSeen)) return null;
  let kept: ControllerSnapshot["handled"] = null;
  if (typeof handled === "object" && handled !== null) {
    const { key, light, dark } = handled as Record<string, unknown>;
    if (typeof key === "string") {
      kept = { key };
      const lightMoment = readHandled(light);
      const darkMoment = readHandled(dark);
      if (lightMoment) kept.light = lightMoment;
      if (darkMoment) kept.dark = darkMoment;
    }
  }
  const snapshot: ControllerSnapshot = {
    handled: kept,
    lastSeen,
    darkDaySaid: typeof darkDaySaid === "string" ? darkDaySaid : null,
  };
  if (Array.isArray(armed)) {
    snapshot.armed = (armed as unknown[]).flatMap((entry): Moment[] => {
      const { isLight, at } = (entry ?? {}) as Partial<Record<keyof Moment, unknown>>;
      return typeof isLight === "boolean" && typeof at === "number" && Number.isFinite(at)
        ? [{ isLight, at }]
        : [];
    });
  }
  return snapshot;
}

export interface ControllerDeps {
  /** The current record; a daily task reads it when it fires. */
  current: () => AppData;
  cityRefresh: CityRefresh;
  setThemeDack: (dark: boolean) => void;
  setSpinning: (busy: boolean) => void;
  lightQuery: () => MediaQueryList;
  /** A switch the user asked for could not be made: the host's words. */
  switchFailed?: (message: string) => void;
  /** What an earlier page of this session handed over, for a page the host woke. */
  restored?: ControllerSnapshot | null;
  /** The snapshot changed: the host should have the new one. */
  snapshotChanged?: () => void;
}

export interface ThemeController {
  /** The evaluation at start and after the user changed the schedule: the due mode, at once. */
  applyDueMode: (times: unknown, themeDack: boolean) => Promise<void>;
  /**
   * The evaluation after a change of `times` or `open`. A new schedule is evaluated at once; sun
   * mode moving its moments applies only a moment that has now passed and was not handled yet,
   * so neither a task's own refresh nor a later one undoes a switch, or a mode chosen by hand.
   */
  reevaluate: (times: unknown, themeDack: boolean) => Promise<void>;
  armDailyTasks: (open: unknown, times: unknown) => void;
  runDailyTask: (time: string, data: TaskData) => Promise<void>;
  /**
   * A switch another launch asked the host for: busy while the host makes it, then the mode the
   * page sees, as after the tray's switch.
   */
  commandLineSwitch: (step: CommandLineSwitch) => void;
  /** The tray's "switch": true when it went ahead, false when ignored because the page is busy. */
  trayToggle: (state: ControllerState) => boolean;
  /**
   * The colour-scheme notification: the mode the page sees, and the end of the busy state.
   * `dark` is the host's word for the new scheme; without it the query is read.
   */
  colourSchemeChanged: (dark?: boolean) => void;
  /**
   * The host's "clock-changed" (a wake from sleep, a set time or zone, a daylight-saving change):
   * with switching on, the tasks are armed again, and the mode of the latest moment that fell in
   * the gap, if any, is applied; without one the mode in force stays.
   */
  clockChanged: () => void;
  /**
   * A page the host loaded again (after a sleep or a crash), with the snapshot of the page
   * before: the tasks are armed, and the latest moment the page before had armed that came
   * meanwhile is applied, as its timers would have. After a clock change (`clockChanged`) the
   * moments in the gap are those of the schedule, as for a page that hears of the change, and in
   * sun mode the day's sunrise and sunset are fetched again.
   */
  resume: (clockChanged: boolean) => void;
  snapshot: () => ControllerSnapshot;
  /**
   * Whether the page may be ended now: no task was overtaken by the clock without firing, and
   * none is due within `marginMs`. Nothing the schedule armed has then gone by unhandled, so the
   * page last looked now.
   */
  readyToSleep: (marginMs: number) => boolean;
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function createThemeController(deps: ControllerDeps): ThemeController {
  const { cityRefresh, setThemeDack, setSpinning } = deps;

  // WebKitGTK answers the colour-scheme query correctly while the page is hidden, but holds back
  // its change event until the window is shown again. A page that spends the day in the tray
  // would keep a stale themeDack (and the tray toggle would go the wrong way), so after each of
  // our own switches the query is read directly as well.
  const readThemeDack = () => setThemeDack(!deps.lightQuery().matches);

  // The last light and dark moments that the schedule has handled (a task fired, an evaluation
  // or a catch-up applied its mode), each with the day it belongs to, for the schedule they
  // belong to. A day's moment that was handled is neither armed nor applied again that day,
  // wherever the sun moves it; the day is the clock's, so a moment handled yesterday is not
  // today's after a change of zone.
  let handled: ControllerSnapshot["handled"] = deps.restored?.handled ?? null;
  // The clock's reading when the page last knew that no moment had gone by unhandled: when it
  // armed the tasks, ran one, or heard of a clock change. A wake, or a clock or zone that jumped
  // forward, finds the missed moments after it.
  let lastSeen = deps.restored?.lastSeen ?? clockReading(Date.now());
  // The sun-mode range last said to have no day-time, so that it is said once.
  let darkDaySaid: string | null = deps.restored?.darkDaySaid ?? null;
  const changed = () => deps.snapshotChanged?.();
  const see = (now: number) => {
    const reading = clockReading(now);
    if (reading <= lastSeen) return;
    lastSeen = reading;
    changed();
  };

  const currentKey = () => scheduleKey(deps.current());
  // The last handled moment of that kind, while the schedule is the one it was handled under.
  const doneOf = (isLight: boolean) =>
    handled && handled.key === currentKey() ? (isLight ? handled.light : handled.dark) : undefined;
  // Whether this very moment (of its own day) was handled.
  const wasHandled = (moment: Moment): boolean =>
    doneOf(moment.isLight)?.day === momentDay(moment, deps.current().times, darkDay());
  // When today's moment of that kind was handled, if it was.
  const handledAt = (isLight: boolean, now: number): number | undefined => {
    const done = doneOf(isLight);
    if (!done) return undefined;
    const { times } = deps.current();
    const today = dayMoments(times, new Date(now), darkDay(), lightDay()).find(
      (moment) => moment.isLight === isLight,
    );
    const day = today ? momentDay(today, times, darkDay()) : dateKey(now);
    return done.day === day ? done.at : undefined;
  };
  const markHandled = (moment: Moment | null) => {
    const key = currentKey();
    if (!handled || handled.key !== key) handled = { key };
    if (moment) {
      const day = momentDay(moment, deps.current().times, darkDay());
      handled[moment.isLight ? "light" : "dark"] = { day, at: moment.at };
    }
    changed();
  };

  /** Sends `isLight` when it is not the mode in force, under the busy flag; true on success. */
  const applyMode = async (isLight: boolean, themeDack: boolean, text: string) => {
    if (isLight !== themeDack) return true;
    setSpinning(true);
    try {
      await setSystemTheme(isLight);
      console.log(text);
      readThemeDack();
      return true;
    } catch (err) {
      console.error("set_system_theme failed:", err);
      return false;
    } finally {
      setSpinning(false);
    }
  };
  const momentText = (moment: Moment) => (moment.isLight ? AFTER_SUNRISE : AFTER_SUNSET);
  const sunMode = () => deps.current().rcrl === true;
  // Whether today has no day-time: a sun-mode range narrower than twice the deviation.
  const darkDay = () => {
    const { rcrl, rawTime, deviation } = deps.current();
    return rcrl === true && isDarkDay(rawTime, deviation);
  };
  // Whether today's sun does not set: sun mode keeps the day light.
  const lightDay = () => {
    const { rcrl, rawTime, deviation } = deps.current();
    return rcrl === true && isLightDay(rawTime, deviation);
  };
  // Whether the city's sun, worked out here, gives today no day-time (a polar night, or a day
  // not longer than twice the deviation); false when the city's coordinates are not known.
  const noDayTimeToday = (now: number): boolean => {
    const { rcrl, city, deviation } = deps.current();
    const sun = rcrl === true ? citySun(city, now) : null;
    return sun !== null && isDarkDay(computedRawTime(sun), deviation);
  };
  const refreshSunTimes = () => {
    const { city } = deps.current();
    // Re-resolving the city leads, through the sun-data refresh, to tomorrow's range.
    cityRefresh.citiInit((city as Partial<AppData["city"]> | null)?.id ?? "");
  };

  // The timers count elapsed time: after a sleep they are late by the time slept, and after a
  // change of the clock or its offset every later firing is off by that change; a page loaded
  // again has no timers at all. Only a moment that the gap swallowed calls for a switch; the mode
  // in force (chosen by hand, perhaps) stays otherwise. A clock set back has no gap.
  const catchUp = (refresh: boolean) => {
    const now = Date.now();
    const { times } = deps.current();
    const missed = latestMoment(times, lastSeen, now, darkDay(), lightDay());
    // The clock reads as it does now, also when it was set back: the moments still ahead of it
    // come as their tasks fire, each once a day.
    lastSeen = clockReading(now);
    catchUpWith(missed, now, refresh);
  };
  // Applies `missed` unless it was handled, and arms the tasks again.
  const catchUpWith = (missed: Moment | null, now: number, refresh: boolean) => {
    see(now);
    const { open, times } = deps.current();
    if (!open) return;
    const apply = missed && !wasHandled(missed) ? missed : null;
    if (apply) markHandled(apply);
    // Arming again measures from the clock as it reads now.
    controller.armDailyTasks(open, times);
    // In sun mode the moments are refreshed too: a missed task's refresh never ran, and after
    // a change of the zone's offset yesterday's sunrise is an hour off in today's clock.
    const then = () => {
      if (refresh && sunMode()) refreshSunTimes();
    };
    if (!apply) {
      then();
      return;
    }
    // A hidden page's themeDack can be stale: the query's answer now is what counts.
    const themeDack = !deps.lightQuery().matches;
    setThemeDack(themeDack);
    void applyMode(apply.isLight, themeDack, momentText(apply)).then(then);
  };

  const controller: ThemeController = {
    async applyDueMode(times, themeDack) {
      // A range stored as something other than a list is not evaluated at all.
      if (!Array.isArray(times)) return;
      const now = Date.now();
      see(now);
      // A day whose sun does not set is light from its first minute.
      const { isLight, text } = lightDay()
        ? { isLight: true, text: AFTER_SUNRISE }
        : dueMode(times, new Date(now));
      // The moment behind the decision, when it is today's: light since the start, or dark since
      // the end; dark before the start is yesterday's.
      const moments = dayMoments(times, new Date(now), darkDay(), lightDay());
      const behind = moments.filter((m) => m.isLight === isLight && m.at <= now).pop() ?? null;
      handled = null;
      markHandled(behind);
      await applyMode(isLight, themeDack, text);
    },

    async reevaluate(times, themeDack) {
      if (!Array.isArray(times)) return;
      const now = Date.now();
      if (!handled || handled.key !== currentKey()) {
        await controller.applyDueMode(times, themeDack);
        return;
      }
      // The same schedule with moved moments: a handled moment counts from when it was handled,
      // also when the clock has since been set back before that, and an earlier moment of the
      // day that one has overtaken is not due any more.
      let latest: (Moment & { done: boolean }) | null = null;
      for (const moment of dayMoments(times, new Date(now), darkDay(), lightDay())) {
        const at = handledAt(moment.isLight, now);
        const candidate = { ...moment, at: at ?? moment.at, done: at !== undefined };
        const passed = candidate.done || candidate.at <= now;
        if (passed && (!latest || candidate.at >= latest.at)) latest = candidate;
      }
      if (!latest || latest.done) return;
      markHandled(latest);
      await applyMode(latest.isLight, themeDack, momentText(latest));
    },

    armDailyTasks(open, times) {
      DailyTaskScheduler.clearAllTasks();
      // What is armed is part of the snapshot.
      changed();
      if (!open) return;
      see(Date.now());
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
        const now = Date.now();
        const noNight = lightDay();
        // A day without day-time, or without night, is said once for its range.
        const said = JSON.stringify(times);
        const staying = darkDay()
          ? "sun mode: the day is shorter than twice the deviation, it stays dark"
          : noNight
            ? "sun mode: the sun does not set today, it stays light"
            : null;
        if (staying !== null && darkDaySaid !== said) {
          console.log(staying, times);
          darkDaySaid = said;
          changed();
        }
        // A dark day has no light task. Light first, so that when both moments are equal the
        // dark task replaces it.
        if (!darkDay()) {
          DailyTaskScheduler.addTask<TaskData>({
            time: light as string,
            data: { msg: "TypeA" },
            onExecute,
            notToday: handledAt(true, now) !== undefined,
          });
        }
        if (!noNight) {
          DailyTaskScheduler.addTask<TaskData>({
            time: dark as string,
            data: { msg: "TypeB" },
            onExecute,
            notToday: handledAt(false, now) !== undefined,
          });
        }
        console.log("Tasks added successfully", DailyTaskScheduler.listTasks());
        changed();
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
        const now = Date.now();
        see(now);
        if (isLight && noDayTimeToday(now)) {
          // Armed from yesterday's sun for a day that has none: withdrawn, so nothing flashes
          // before the refresh finds the day dark.
          console.log("sun mode: today has no day-time, the switch to light is withdrawn");
          markHandled({ isLight, at: now });
          refreshSunTimes();
          return;
        }
        try {
          await setSystemTheme(isLight);
        } catch (err) {
          console.error("set_system_theme failed:", err);
          return;
        }
        markHandled({ isLight, at: now });
        readThemeDack();
      }
      console.log(DailyTaskScheduler.listTasks());
      if (sunMode()) refreshSunTimes();
    },

    commandLineSwitch(step) {
      if (step.phase === "started") {
        setSpinning(true);
      } else if (step.phase === "done") {
        controller.colourSchemeChanged();
      } else {
        console.error("the switch asked for by another launch failed:", step.error);
        deps.switchFailed?.(step.error);
        setSpinning(false);
      }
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
        setSystemTheme(themeDack).then(
          () => controller.colourSchemeChanged(),
          (err: unknown) => {
            console.error("set_system_theme failed:", err);
            deps.switchFailed?.(errorText(err));
            setSpinning(false);
          },
        );
      }, 10);
      return true;
    },

    colourSchemeChanged(dark) {
      if (dark === undefined) readThemeDack();
      else setThemeDack(dark);
      setSpinning(false);
    },

    clockChanged() {
      catchUp(true);
    },

    resume(clockChanged) {
      const armed = deps.restored?.armed;
      if (clockChanged || !armed) {
        catchUp(clockChanged);
        return;
      }
      const now = Date.now();
      const missed = armed
        .filter((moment) => moment.at <= now)
        .reduce<Moment | null>((latest, m) => (!latest || m.at >= latest.at ? m : latest), null);
      catchUpWith(missed, now, false);
    },

    snapshot() {
      const armed = DailyTaskScheduler.armed().flatMap(({ data, due }): Moment[] => {
        const msg = (data as Partial<TaskData> | null)?.msg;
        return msg === "TypeA" || msg === "TypeB" ? [{ isLight: msg === "TypeA", at: due }] : [];
      });
      return { handled: handled && { ...handled }, lastSeen, darkDaySaid, armed };
    },

    readyToSleep(marginMs) {
      const now = Date.now();
      const due = DailyTaskScheduler.nextDue();
      // A timer the clock has overtaken fires late, or has yet to hear of the clock change that
      // overtook it; one about to fire would be missed by a page ended now.
      if (due !== null && (due < now - OVERTAKEN_MS || due - now < marginMs)) return false;
      see(now);
      return true;
    },
  };
  return controller;
}
