// Runs callbacks every day at a local clock time: a one-shot timer to the next occurrence, then a
// timer repeating every 24 hours of elapsed time. One table for the whole page, keyed by the time
// text exactly as given, so arming a time that already has a task replaces it.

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
  repeat: ReturnType<typeof setInterval> | undefined;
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
 * `notToday`, to tomorrow's `time`. Throws a RangeError for a time that does not read as a clock
 * time: left to the timer it would fire at once and then every day at a moment nobody chose.
 */
export function delayUntil(time: string, now: Date, notToday = false): number {
  const clock = parseClock(time);
  if (!clock) throw new RangeError(`not a clock time: ${JSON.stringify(time)}`);
  const target = new Date(now);
  if (notToday) target.setDate(target.getDate() + 1);
  target.setHours(clock.hours, clock.minutes, 0, 0);
  let delay = target.getTime() - now.getTime();
  if (delay < 0) delay += DAY_MS;
  return delay;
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
    const entry: Entry = {
      once: setTimeout(() => {
        entry.due = Date.now() + DAY_MS;
        run(task);
        // A callback that re-armed or cleared its own key has left this entry behind; a repeat
        // started for it now could never be cancelled.
        if (tasks.get(task.time) !== entry) return;
        // Set on the same entry object, so the key keeps its place in the table.
        entry.repeat = setInterval(() => {
          entry.due = Date.now() + DAY_MS;
          run(task);
        }, DAY_MS);
      }, delay),
      repeat: undefined,
      due: now + delay,
      data: task.data,
    };
    tasks.set(task.time, entry);
  }

  static removeTask(time: string): void {
    const entry = DailyTaskScheduler.#tasks.get(time);
    if (!entry) return;
    clearTimeout(entry.once);
    clearInterval(entry.repeat);
    DailyTaskScheduler.#tasks.delete(time);
    console.log("已删除定时任务: " + time);
  }

  static clearAllTasks(): void {
    for (const entry of DailyTaskScheduler.#tasks.values()) {
      clearTimeout(entry.once);
      clearInterval(entry.repeat);
    }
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
