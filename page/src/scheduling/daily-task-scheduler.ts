// Runs callbacks every day at a local clock time: a one-shot timer to the next occurrence, armed
// again after each firing for the next occurrence as the local clock counts it. A repeat of 24
// hours of elapsed time would drift by the size of every daylight-saving change it crosses, so
// there is none. One table for the whole page, keyed by the time text exactly as given, so arming
// a time that already has a task replaces it.

export const DAY_MS = 24 * 60 * 60 * 1000;

export interface DailyTask<D> {
  /** Local hours and minutes, as parseClock reads them. "6:00" and "06:00" are two tasks. */
  time: string;
  data: D;
  onExecute: (time: string, data: D) => unknown;
  /**
   * Today's moment was handled already (the task fired, and is armed again for a moved time):
   * the first firing is tomorrow's, even when the time has not come yet today.
   */
  notToday?: boolean;
}

interface Entry {
  once: ReturnType<typeof setTimeout>;
  /** When the entry's timer is meant to fire next, as an instant of the clock. */
  due: number;
  data: unknown;
}

export interface ClockTime {
  hours: number;
  minutes: number;
}

/**
 * Reads the two parts of "H:mm" as numbers: one or two digits each, white space around a part
 * allowed, hours 0-23 and minutes 0-59. The weather site writes its times as it likes ("5:7",
 * "7:05"), so the digit count is not held against a time; anything else is null.
 */
export function parseClock(text: unknown): ClockTime | null {
  if (typeof text !== "string") return null;
  const match = /^\s*(\d{1,2})\s*:\s*(\d{1,2})\s*$/.exec(text);
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  return hours < 24 && minutes < 60 ? { hours, minutes } : null;
}

/**
 * Milliseconds from `now` to the next `time` of the local clock; zero when it is now. With
 * `notToday`, to tomorrow's `time`. A time that a spring change skips on that day comes as late
 * as the change pushes it (02:30 is 03:30 on a day the clock goes from 02:00 to 03:00), on that
 * day only. Throws a RangeError for a time that does not read as a clock time: left to the timer
 * it would fire at once and then every day at a moment nobody chose.
 */
export function delayUntil(time: string, now: Date, notToday = false): number {
  const clock = parseClock(time);
  if (!clock) throw new RangeError(`not a clock time: ${JSON.stringify(time)}`);
  const target = new Date(now);
  // Days are counted on the calendar, never as 24 hours: a day of a clock change has 23 or 25.
  for (let day = notToday ? 1 : 0; ; day++) {
    target.setTime(now.getTime());
    target.setDate(now.getDate() + day);
    target.setHours(clock.hours, clock.minutes, 0, 0);
    if (target.getTime() >= now.getTime()) return target.getTime() - now.getTime();
  }
}

function run<D>(task: DailyTask<D>): void {
  // Started, not awaited: a callback that fails or is still running keeps its timers.
  try {
    const result = task.onExecute(task.time, task.data);
    if (result instanceof Promise) result.catch((err: unknown) => console.error(err));
  } catch (err) {
    console.error(err);
  }
}

export class DailyTaskScheduler {
  static readonly #tasks = new Map<string, Entry>();

  private constructor() {}

  static addTask<D>(task: DailyTask<D>): void {
    const now = Date.now();
    const delay = delayUntil(task.time, new Date(now), task.notToday);
    DailyTaskScheduler.removeTask(task.time);
    const tasks = DailyTaskScheduler.#tasks;
    const fire = () => {
      // The next occurrence after this one, by the local clock: tomorrow's, counted from the
      // later of now and the moment this timer was for (a timer that the clock overtook, or one
      // that fired a hair early by the clock, still has tomorrow next).
      const from = new Date(Math.max(Date.now(), entry.due));
      entry.due = from.getTime() + delayUntil(task.time, from, true);
      // Armed before the callback runs, on the same entry object, so the key keeps its place in
      // the table; a callback that re-arms or clears its own key cancels it.
      entry.once = setTimeout(fire, entry.due - Date.now());
      run(task);
    };
    const entry: Entry = { once: setTimeout(fire, delay), due: now + delay, data: task.data };
    tasks.set(task.time, entry);
  }

  static removeTask(time: string): void {
    const entry = DailyTaskScheduler.#tasks.get(time);
    if (!entry) return;
    clearTimeout(entry.once);
    DailyTaskScheduler.#tasks.delete(time);
    console.log("已删除定时任务: " + time);
  }

  static clearAllTasks(): void {
    for (const entry of DailyTaskScheduler.#tasks.values()) clearTimeout(entry.once);
    DailyTaskScheduler.#tasks.clear();
    console.log("所有定时任务已清除");
  }

  static listTasks(): string[] {
    return [...DailyTaskScheduler.#tasks.keys()];
  }

  /** Each task of the table with when its timer is meant to fire next, in the table's order. */
  static armed(): { time: string; data: unknown; due: number }[] {
    return [...DailyTaskScheduler.#tasks].map(([time, entry]) => ({
      time,
      data: entry.data,
      due: entry.due,
    }));
  }

  /**
   * When the soonest timer of the table is meant to fire, as an instant of the clock; null for
   * an empty table. A time before now is a timer that the clock has overtaken (a sleep of the
   * machine, a clock set forward) and that has not fired yet.
   */
  static nextDue(): number | null {
    let soonest: number | null = null;
    for (const entry of DailyTaskScheduler.#tasks.values()) {
      if (soonest === null || entry.due < soonest) soonest = entry.due;
    }
    return soonest;
  }
}
