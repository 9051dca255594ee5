// A year in the life: the real controller, scheduler and city refresh under fake timers, with a
// weather service whose sunrise and sunset are computed for each day at three real places, and a
// host that switches when asked and says so. Each place runs in its own time zone, with its
// daylight-saving changes told by "clock-changed" as the host tells them.
//
// The first year checks the plain schedule: one light and one dark switch each day, at the minute
// the latest sun data (or the fixed range) gives, and none on a day too short for the deviation.
// The second lives it as a person does: a switch by hand each day and a sleep each week, and
// checks that every switch the page makes is a moment, a wake's catch-up of a moment it
// swallowed, or the answer to the person's own switch, and that no moment is left out.
//
// Each is lived twice: with the page loaded all year, and with a page that sleeps between
// moments as the host lets it: the root view is ended once it has handed over its state, and
// made again (hidden, from that state) shortly before the next moment, after a clock change, and
// never for the person's switches, which the host makes itself while the page sleeps.

import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { weather } from "../build-settings";
import { HostFailure, installFakeBridge, type FakeBridge } from "../host/fake-bridge";
import type { PageLifeStart } from "../ui/lifecycle/page-life";
import { readPageState } from "../ui/lifecycle/page-life";
import { Root } from "../ui/Root";
import { DailyTaskScheduler, parseClock } from "./daily-task-scheduler";
import { serveHttp } from "./fake-http";
import { AppDataStore, buildDefaultAppData, type AppData } from "./settings-store";
import { sunDay } from "./sun-position";
import { shiftTime } from "./theme-controller";
import { useThemeController } from "./use-theme-controller";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
/** How long the fake weather service takes to answer. */
const ANSWER_MS = 1500;

interface Place {
  name: string;
  zone: string;
  lat: number;
  lon: number;
  id: string;
}

// A mid-latitude city, a northern one whose December days last four and a half hours and whose
// June sunset comes near midnight, and a city of the southern hemisphere, whose summer time runs
// over the new year. (Nearer the Arctic circle there are days without a sunrise or a sunset.)
const PLACES: Place[] = [
  { name: "Berlin", zone: "Europe/Berlin", lat: 52.52, lon: 13.405, id: "2950159" },
  { name: "Trondheim", zone: "Europe/Oslo", lat: 63.43, lon: 10.4, id: "3133880" },
  { name: "Sydney", zone: "Australia/Sydney", lat: -33.87, lon: 151.21, id: "2147714" },
];

const rad = (deg: number) => (deg * Math.PI) / 180;

/**
 * Sunrise and sunset of the local day of `day` as the weather site writes them ("H:mm", local
 * time), from the usual approximations of the equation of time and the sun's declination, with
 * the sun's centre 0.833° below the horizon.
 */
function sunTimes(place: Place, day: Date): { rise: string; set: string } {
  const start = Date.UTC(day.getFullYear(), 0, 1);
  const noon = Date.UTC(day.getFullYear(), day.getMonth(), day.getDate());
  const dayOfYear = Math.round((noon - start) / DAY);
  const g = ((2 * Math.PI) / 365) * dayOfYear;
  const eqTime =
    229.18 *
    (0.000075 +
      0.001868 * Math.cos(g) -
      0.032077 * Math.sin(g) -
      0.014615 * Math.cos(2 * g) -
      0.040849 * Math.sin(2 * g));
  const decl =
    0.006918 -
    0.399912 * Math.cos(g) +
    0.070257 * Math.sin(g) -
    0.006758 * Math.cos(2 * g) +
    0.000907 * Math.sin(2 * g) -
    0.002697 * Math.cos(3 * g) +
    0.00148 * Math.sin(3 * g);
  const cosH =
    Math.cos(rad(90.833)) / (Math.cos(rad(place.lat)) * Math.cos(decl)) -
    Math.tan(rad(place.lat)) * Math.tan(decl);
  if (Math.abs(cosH) >= 1)
    throw new Error(`no sunrise or sunset at ${place.name} on ${day.toDateString()}`);
  const hourAngle = (Math.acos(cosH) * 180) / Math.PI;
  const local = (utcMinutes: number) => {
    const at = new Date(noon + Math.round(utcMinutes) * MINUTE);
    return `${at.getHours()}:${String(at.getMinutes()).padStart(2, "0")}`;
  };
  return {
    rise: local(720 - 4 * (place.lon + hourAngle) - eqTime),
    set: local(720 - 4 * (place.lon - hourAngle) - eqTime),
  };
}

const minutesOf = (text: string) => {
  const clock = parseClock(text)!;
  return clock.hours * 60 + clock.minutes;
};
const clockOf = (at: number) => {
  const date = new Date(at);
  return `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
};

/** Instants within [from, to) at which the zone's UTC offset changes. */
function offsetChanges(from: number, to: number): number[] {
  const changes: number[] = [];
  for (let at = from; at < to; at += HOUR) {
    const offset = new Date(at).getTimezoneOffset();
    if (new Date(at + HOUR).getTimezoneOffset() !== offset) {
      let low = at;
      let high = at + HOUR;
      while (high - low > 1000) {
        const middle = low + Math.floor((high - low) / 2);
        if (new Date(middle).getTimezoneOffset() === offset) low = middle;
        else high = middle;
      }
      changes.push(high);
    }
  }
  return changes;
}

/** A small seeded generator, so that a failing year can be lived again. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

interface Switch {
  at: number;
  isLight: boolean;
}

interface Life {
  switches: Switch[];
  /** Each change of `times`, with when it was stored. */
  ranges: { at: number; times: unknown }[];
  /** Each weather page served, with its day's sunrise and sunset. */
  served: { at: number; rise: string; set: string }[];
  toggles: number[];
  /** Each sleep, with the desktop's mode before it and a second after the wake. */
  sleeps: { from: number; to: number; before: boolean; after: boolean }[];
  /** The desktop's mode at each instant that matters, as the host holds it. */
  light: () => boolean;
  /** How many times a sleeping page was made again. */
  wakes: number;
  /** The settings record as it stands. */
  data: () => AppData;
  /** The range stored at the start. */
  startTimes: string[];
  /** Each switch as the local clock of the moment showed it: "Tue Jan 12 19:00 dark". */
  log: string[];
}

/** How the weather site fails on a day it fails: no answer, a server error, no sun data, or
 * sunrise and sunset the wrong way round. */
type Outage = "unreachable" | "503" | "no-sun" | "swapped";

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  DailyTaskScheduler.clearAllTasks();
  fake?.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

interface YearSetup {
  place: Place;
  sun: boolean;
  deviation: number;
  /** Lives the year with a switch by hand each day and a sleep each week. */
  person: boolean;
  /** The page sleeps between moments, as the host lets it, and is made again from its state. */
  sleeping?: boolean;
  /** The span lived; the year 2027 by default. */
  begin?: Date;
  end?: Date;
  /** How the weather site fails at an instant, or null while it works. */
  outage?: (at: number) => Outage | null;
  /** The geo interface gives each location its coordinates and zone, as the service does. */
  coordinates?: boolean;
  /** The fixed range; FIXED by default. */
  fixed?: string[];
  /**
   * Changes of the system's zone, as a traveller makes them: at `at`, the zone becomes `zone`
   * and the host says the clock changed; with `asleepSince`, the machine slept from then until a
   * minute before.
   */
  trips?: { at: number; zone?: string; asleepSince?: number; setTo?: number }[];
  /** What the stored record holds beyond the setup's own choices. */
  record?: Partial<AppData>;
}

const FIXED = ["07:30", "19:15"];

/** Lives a year from 1 January 2027 and returns what happened. */
async function liveAYear({
  place,
  sun,
  deviation,
  person,
  sleeping = false,
  outage = () => null,
  coordinates = false,
  fixed = FIXED,
  trips = [],
  record = {},
  ...span
}: YearSetup): Promise<Life> {
  vi.stubEnv("TZ", place.zone);
  const begin = (span.begin ?? new Date(2026, 11, 31, 22, 0)).getTime();
  const end = (span.end ?? new Date(2028, 0, 1, 0, 0)).getTime();
  vi.setSystemTime(begin);

  let light = false;
  const life: Life = {
    switches: [],
    ranges: [],
    served: [],
    toggles: [],
    sleeps: [],
    light: () => light,
    wakes: 0,
    data: () => store.data,
    startTimes: fixed,
    log: [],
  };
  vi.stubGlobal("matchMedia", () => ({
    get matches() {
      return light;
    },
    // The page is hidden all year: the webview's own change event never comes.
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
  fake = installFakeBridge();
  fake.respond("autostart:is_enabled", () => false);
  fake.respond("set_system_theme", (args) => {
    const isLight = args?.isLight === true;
    life.switches.push({ at: Date.now(), isLight });
    const now = new Date();
    life.log.push(
      `${now.toDateString().slice(0, 10)} ${clockOf(now.getTime())} ${isLight ? "light" : "dark"}`,
    );
    const changed = light !== isLight;
    light = isLight;
    // The host tells the page of the desktop's new colour scheme a moment after writing it.
    if (changed) {
      setTimeout(() => {
        host.ticket++;
        fake.emit("colour-scheme-changed", { dark: !isLight });
      }, 20);
    }
    return null;
  });
  const geo = `https://${weather.geoHost}/v2/city/lookup?location=${place.id}&lang=en`;
  const site = `https://${weather.siteHost}/en/weather/${place.id}.html`;
  serveHttp(fake, async (url) => {
    await new Promise((resolve) => setTimeout(resolve, ANSWER_MS));
    if (url.startsWith(geo)) {
      return {
        headers: [["Content-Type", "application/json"]],
        body: JSON.stringify({
          code: "200",
          location: [
            {
              id: place.id,
              name: place.name,
              adm1: place.name,
              country: "",
              ...(coordinates
                ? { lat: String(place.lat), lon: String(place.lon), tz: place.zone }
                : {}),
            },
          ],
        }),
      };
    }
    if (url === site) {
      const today = sunTimes(place, new Date());
      const failing = outage(Date.now());
      if (failing === "unreachable") throw new HostFailure("could not connect to the weather site");
      if (failing === "503") return { status: 503 };
      life.served.push({ at: Date.now(), ...today });
      const sun = failing === "swapped" ? { rise: today.set, set: today.rise } : today;
      const sunMoon = failing === "no-sun" ? "{}" : JSON.stringify({ sun });
      return {
        headers: [["Content-Type", "text/html; charset=utf-8"]],
        body: `<div class="current-abstract">Clear</div><script>window.sunMoon = ${sunMoon};</script>`,
      };
    }
    return { status: 404 };
  });

  const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false });
  const stored: AppData = {
    ...defaults,
    open: true,
    StartShow: false,
    rcrl: sun,
    deviation,
    city: { id: place.id, name: `${place.name} - ${place.name}` },
    times: fixed,
    rawTime: [],
    ...record,
  };
  const storage = { text: JSON.stringify(stored) };
  const store = new AppDataStore(defaults, {
    getItem: () => storage.text,
    setItem: (_, value) => {
      storage.text = value;
    },
  });
  store.subscribe(() => {
    const last = life.ranges.at(-1);
    if (last?.times !== store.data.times)
      life.ranges.push({ at: Date.now(), times: store.data.times });
  });
  function Page() {
    useThemeController(store, { toast: { error: () => {} }, setVisible: () => {} });
    return null;
  }
  // The host's side of a page that sleeps (see the host's page life): it asks an idle page to
  // sleep once it has settled and no moment is near, keeps what the page hands over, and makes
  // the page again shortly before the next moment of the schedule it was given, or at once for a
  // clock change. While there is no page, it makes the person's switches itself. Its timers only
  // mark their work as due; the work runs between the page's timers, in its own act().
  const host = {
    root: null as ReturnType<typeof createRoot> | null,
    state: null as string | null,
    schedule: { open: false, light: "", dark: "" },
    ticket: 0,
    idle: false,
    ask: undefined as ReturnType<typeof setTimeout> | undefined,
    alarm: undefined as ReturnType<typeof setTimeout> | undefined,
    reasons: [] as string[],
    due: [] as (() => void)[],
    // When the sleeping page said its next task fires.
    pageDue: 0,
  };
  const SETTLE = 5000;
  const LEAD = 20_000;
  const later = (delay: number, work: () => void) =>
    setTimeout(() => host.due.push(work), Math.max(0, delay));
  /** The next moment of the host's copy of the schedule after `from`, as the host finds it. */
  const nextMoment = (from: number): number | null => {
    if (!host.schedule.open) return null;
    let next: number | null = null;
    for (const text of [host.schedule.light, host.schedule.dark]) {
      const clock = parseClock(text);
      if (!clock) continue;
      for (let day = 0; day < 3; day++) {
        const at = new Date(from);
        at.setDate(at.getDate() + day);
        at.setHours(clock.hours, clock.minutes, 0, 0);
        if (at.getTime() > from && (next === null || at.getTime() < next)) next = at.getTime();
      }
    }
    return next;
  };
  const mount = (start: PageLifeStart) => {
    const root = createRoot(document.createElement("div"));
    host.root = root;
    act(() => {
      root.render(<Root store={store} isWindows11={false} version="1.5.1" start={start} />);
    });
  };
  const wake = (reason: string) => {
    if (!host.reasons.includes(reason)) host.reasons.push(reason);
    if (host.root) return;
    clearTimeout(host.alarm);
    life.wakes++;
    const start = { woken: true, reasons: host.reasons, state: readPageState(host.state) };
    host.reasons = [];
    mount(start);
  };
  const consider = (delay: number) => {
    clearTimeout(host.ask);
    host.ask = later(delay, () => {
      if (!host.root || !host.idle) return;
      const next = nextMoment(Date.now() - SETTLE);
      if (next !== null && next - Date.now() < LEAD + SETTLE) {
        consider(next - Date.now() + SETTLE);
        return;
      }
      fake.emit("page-sleep", { ticket: host.ticket });
      // No answer: asked again once it has settled again.
      consider(2 * SETTLE);
    });
  };
  const endPage = () => {
    const root = host.root;
    host.root = null;
    host.idle = false;
    clearTimeout(host.ask);
    root?.unmount();
    // The schedule's next moment, or the page's own next task where that is later (a moment it
    // handled today, moved a little later by the sun, fires tomorrow).
    let next = nextMoment(Date.now());
    if (next !== null && host.pageDue > Date.now()) {
      const pageNext = nextMoment(host.pageDue - 1000);
      if (pageNext !== null && pageNext > next) next = pageNext;
    }
    if (next !== null) host.alarm = later(next - LEAD - Date.now(), () => wake("moment"));
  };
  if (sleeping) {
    // Every other call of the page (captions, window requests) is answered, as the host does.
    fake.respondToRest(() => null);
    fake.respond("remember_schedule", (args) => {
      host.schedule = args as typeof host.schedule;
      return null;
    });
    fake.respond("page_status", (args) => {
      host.state = args?.state as string;
      const idle = args?.idle === true;
      if (idle !== host.idle) {
        host.idle = idle;
        if (idle) consider(SETTLE);
        else clearTimeout(host.ask);
      }
      return null;
    });
    fake.respond("page_sleep", (args) => {
      if (args?.ticket !== host.ticket) throw new HostFailure("the host keeps the page");
      host.state = args.state as string;
      host.pageDue = args.due as number;
      clearTimeout(host.ask);
      // Ended on the host's next turn, not inside the page's own call.
      later(0, endPage);
      return null;
    });
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
  }
  /** Something the host sends the page; while it sleeps, a clock change wakes it instead. */
  const send = (event: string, payload: unknown) => {
    host.ticket++;
    if (!sleeping || host.root) {
      act(() => {
        fake.emit(event, payload);
      });
    } else if (event === "clock-changed") {
      wake("clock-changed");
    } else if (event === "switch") {
      // The host's own toggle, from the mode in force.
      life.switches.push({ at: Date.now(), isLight: !light });
      light = !light;
    }
  };
  if (sleeping) {
    mount({ woken: false, reasons: [], state: null });
  } else {
    const root = createRoot(document.createElement("div"));
    host.root = root;
    await act(async () => {
      root.render(<Page />);
      await Promise.resolve();
    });
  }

  // The instants at which something happens from outside, in order.
  const draw = random(place.lat * 1000 + deviation + (sun ? 7 : 0));
  const stops: {
    at: number;
    what: "offset" | "toggle" | "sleep" | "nap" | "zone" | "set";
    zone?: string;
    until?: number;
  }[] = offsetChanges(begin, end).map((at) => ({ at, what: "offset" as const }));
  for (const trip of trips) {
    if (trip.asleepSince !== undefined) {
      stops.push({ at: trip.asleepSince, what: "nap", until: trip.at - MINUTE });
    }
    if (trip.zone !== undefined) stops.push({ at: trip.at, what: "zone", zone: trip.zone });
    if (trip.setTo !== undefined) stops.push({ at: trip.at, what: "set", until: trip.setTo });
  }
  if (person) {
    for (
      let day = new Date(2027, 0, 1);
      day.getTime() < end - DAY;
      day.setDate(day.getDate() + 1)
    ) {
      stops.push({ at: day.getTime() + Math.floor(draw() * DAY), what: "toggle" });
      if (day.getDay() === 3)
        stops.push({ at: day.getTime() + Math.floor(draw() * DAY), what: "sleep" });
    }
  }
  stops.sort((a, b) => a.at - b.at);

  const runUntil = async (at: number) => {
    if (!sleeping) {
      const wait = at - Date.now();
      if (wait > 0) await act(() => vi.advanceTimersByTimeAsync(wait));
      return;
    }
    // Timer by timer, so that the host's work runs when it falls due, outside the page's acts;
    // a timer of our own (within the timers' longest delay) keeps the steps from passing `at`.
    while (Date.now() < at) {
      const stop = setTimeout(() => {}, Math.min(at - Date.now(), 0x7fffffff));
      await act(() => vi.advanceTimersToNextTimerAsync());
      clearTimeout(stop);
      for (let work = host.due.shift(); work; work = host.due.shift()) {
        const run = work;
        act(() => run());
      }
    }
  };
  for (const stop of stops) {
    // A stop swallowed by a sleep does not happen.
    if (stop.at <= Date.now()) continue;
    await runUntil(stop.at);
    if (stop.what === "offset") {
      send("clock-changed", { reason: "offset-changed" });
    } else if (stop.what === "zone") {
      vi.stubEnv("TZ", stop.zone);
      send("clock-changed", { reason: "zone-changed" });
    } else if (stop.what === "set") {
      // The clock set by hand: it jumps, and the timers keep counting elapsed time.
      vi.setSystemTime(stop.until!);
      send("clock-changed", { reason: "time-set" });
    } else if (stop.what === "nap") {
      // Asleep until a given instant, as on a flight.
      vi.setSystemTime(stop.until!);
      send("clock-changed", { reason: "resumed" });
      await runUntil(stop.until! + 1000);
    } else if (stop.what === "toggle") {
      life.toggles.push(Date.now());
      send("switch", "switch");
    } else {
      // Asleep for up to two days: the clock moves on, the page's timers do not.
      const from = Date.now();
      const to = from + Math.floor(draw() * 2 * DAY);
      const before = light;
      vi.setSystemTime(to);
      // The host's alarm counts elapsed time too: after the wake it waits on.
      send("clock-changed", { reason: "resumed" });
      await runUntil(to + 1000);
      life.sleeps.push({ from, to, before, after: light });
    }
  }
  await runUntil(end);
  act(() => host.root?.unmount());
  return life;
}

/** The range in force at `at` (the last one stored before it). */
function rangeAt(life: Life, at: number): string[] {
  let times: unknown = life.startTimes;
  for (const range of life.ranges) {
    if (range.at >= at) break;
    times = range.times;
  }
  return times as string[];
}

/**
 * The day's moments, each by the range in force just before it (sun mode moves the dark moment
 * with the morning's refresh); in sun mode without a light one on a day too short for it.
 */
function momentsOf(life: Life, day: Date, sun: boolean): Switch[] {
  const at = (text: string) => {
    const clock = parseClock(text)!;
    return new Date(
      day.getFullYear(),
      day.getMonth(),
      day.getDate(),
      clock.hours,
      clock.minutes,
    ).getTime();
  };
  const moment = (index: number) => {
    let when = at(rangeAt(life, day.getTime())[index]!);
    for (let i = 0; i < 2; i++) when = at(rangeAt(life, when - MINUTE)[index]!);
    return when;
  };
  const [light, dark] = [moment(0), moment(1)];
  const darkDay = sun ? light >= dark : light === dark;
  return darkDay
    ? [{ at: dark, isLight: false }]
    : [
        { at: light, isLight: true },
        { at: dark, isLight: false },
      ];
}

const localDay = (at: number) => new Date(at).toDateString();

describe.each(
  PLACES.flatMap((place) => [
    { place, sleeping: false, how: "loaded all year" },
    { place, sleeping: true, how: "sleeping between moments" },
  ]),
)("a year at $place.name, the page $how", ({ place, sleeping }) => {
  it.each([
    { sun: true, deviation: 0 },
    { sun: true, deviation: 20 },
    { sun: true, deviation: 59 },
    { sun: false, deviation: 15 },
  ])(
    "sun mode $sun, deviation $deviation: one light and one dark switch each day, at its minute",
    async ({ sun, deviation }) => {
      const life = await liveAYear({ place, sun, deviation, person: false, sleeping });
      const byDay = new Map<string, Switch[]>();
      // The first day of the year is the start's; every later one is the schedule's alone.
      const firstDay = new Date(2027, 0, 2).getTime();
      for (const change of life.switches.filter((s) => s.at >= firstDay)) {
        const day = localDay(change.at);
        byDay.set(day, [...(byDay.get(day) ?? []), change]);
      }
      const figures = { days: 0, maxOffMinutes: 0 };
      for (
        let day = new Date(firstDay);
        day.getFullYear() === 2027;
        day.setDate(day.getDate() + 1)
      ) {
        figures.days++;
        const switches = byDay.get(day.toDateString()) ?? [];
        const label = `${day.toDateString()}: ${JSON.stringify(switches.map((s) => `${clockOf(s.at)} ${s.isLight}`))}`;
        // The day's moments by the range the page holds, at their minutes.
        const expected = momentsOf(life, day, sun);
        expect(
          switches.map((s) => `${clockOf(s.at)} ${s.isLight}`),
          label,
        ).toEqual(expected.map((m) => `${clockOf(m.at)} ${m.isLight}`));
        // How far each is from the sun of its own day.
        const today = sun ? sunTimes(place, day) : null;
        for (const change of switches) {
          if (!today) break;
          const aim = change.isLight
            ? minutesOf(today.rise) + deviation
            : minutesOf(today.set) - deviation;
          const off = Math.abs(minutesOf(clockOf(change.at)) - aim);
          figures.maxOffMinutes = Math.max(figures.maxOffMinutes, off);
        }
      }
      if (sleeping) {
        // The page slept: made again about twice a day, before the moments.
        expect(life.wakes).toBeGreaterThan(600);
      }
      console.info(`${place.name}, sun ${sun}, deviation ${deviation}, sleeping ${sleeping}:`, {
        ...figures,
        wakes: life.wakes,
      });
      // Yesterday's sun is a day late: a few minutes off today's, at most.
      expect(figures.maxOffMinutes).toBeLessThanOrEqual(sun ? 6 : 0);
    },
  );

  it.each([
    { sun: true, deviation: 20 },
    { sun: false, deviation: 15 },
  ])(
    "sun mode $sun: with a switch by hand each day and a sleep each week, only moments switch",
    async ({ sun, deviation }) => {
      const life = await liveAYear({ place, sun, deviation, person: true, sleeping });
      const firstDay = new Date(2027, 0, 2).getTime();
      // Every moment of the year by the range in force before it; those inside a sleep are caught
      // up at its end.
      const moments: Switch[] = [];
      for (let day = new Date(2026, 11, 30); day.getTime() < new Date(2028, 0, 1).getTime();) {
        for (const moment of momentsOf(life, day, sun)) {
          moments.push({ at: moment.at, isLight: moment.isLight });
        }
        day.setDate(day.getDate() + 1);
      }
      const asleep = (at: number) => life.sleeps.some((s) => at > s.from && at <= s.to);
      // The sun moves a moment by up to a few minutes a day (more at the circle in spring), and
      // after a sleep the range may be days old until its refresh.
      const near = (a: number, b: number) => Math.abs(a - b) <= (sun ? 12 : 0) * MINUTE + 1000;
      const scheduled = new Map<string, number>();
      for (const change of life.switches.filter((s) => s.at >= firstDay)) {
        const label = `${new Date(change.at).toString()} ${change.isLight}`;
        if (life.toggles.some((t) => change.at >= t && change.at - t <= 1000)) continue;
        if (life.sleeps.some((s) => change.at >= s.to && change.at - s.to <= 1000)) continue;
        // Otherwise it is a moment of the schedule, the only one of its kind that day.
        expect(
          moments.some((m) => m.isLight === change.isLight && near(m.at, change.at)),
          label,
        ).toBe(true);
        const key = `${localDay(change.at)} ${change.isLight}`;
        expect(scheduled.get(key), label).toBeUndefined();
        scheduled.set(key, change.at);
      }
      // No moment outside a sleep goes without its switch.
      for (const moment of moments.filter(
        (m) => m.at >= firstDay && m.at < new Date(2028, 0, 1).getTime(),
      )) {
        if (asleep(moment.at)) continue;
        const made = life.switches.some(
          (s) => s.isLight === moment.isLight && near(s.at, moment.at),
        );
        expect(made, `${new Date(moment.at).toString()} ${moment.isLight}`).toBe(true);
      }
      // A wake applies the latest moment the sleep swallowed, and leaves the mode alone otherwise.
      let caughtUp = 0;
      for (const sleep of life.sleeps.filter((s) => s.from >= firstDay)) {
        const swallowed = moments.filter((m) => m.at > sleep.from && m.at <= sleep.to).at(-1);
        const label = `${new Date(sleep.from).toString()} to ${new Date(sleep.to).toString()}`;
        expect(sleep.after, label).toBe(swallowed ? swallowed.isLight : sleep.before);
        if (swallowed) caughtUp++;
      }
      console.info(`${place.name}, sun ${sun}, sleeping ${sleeping}, by hand:`, {
        wakes: life.wakes,
        switches: life.switches.length,
        toggles: life.toggles.length,
        sleeps: life.sleeps.length,
        caughtUp,
      });
    },
  );
});

/** The two lives of a page: loaded throughout, and ended between moments as the host lets it. */
const PAGE_LIVES = [
  { sleeping: false, how: "loaded" },
  { sleeping: true, how: "sleeping between moments" },
];

/** A day's two switches of the 07:00 to 19:00 range, as the log writes them. */
const pairs = (...days: string[]) =>
  days.flatMap((day) => [`${day} 07:00 light`, `${day} 19:00 dark`]);

describe.each([
  { sleeping: false, how: "loaded all month" },
  { sleeping: true, how: "sleeping between moments" },
])("Berlin in March with the weather site failing, the page $how", ({ sleeping }) => {
  const berlin = PLACES[0]!;
  // A week of each kind of failure, from 1 March to the end of the month; the site works before.
  const KINDS: Outage[] = ["unreachable", "503", "no-sun", "swapped"];
  const outageFrom = new Date(2027, 2, 1).getTime();
  const outage = (at: number): Outage | null => {
    if (at < outageFrom || at >= new Date(2027, 3, 1).getTime()) return null;
    return KINDS[Math.min(3, Math.floor((at - outageFrom) / (7 * DAY)))]!;
  };

  it.each([0, 15])(
    "deviation %i: every day's switches follow that day's sun, worked out on the machine",
    async (deviation) => {
      const life = await liveAYear({
        place: berlin,
        sun: true,
        deviation,
        person: false,
        sleeping,
        begin: new Date(2027, 1, 24, 22, 0),
        end: new Date(2027, 3, 1, 0, 0),
        outage,
        coordinates: true,
      });
      // The city was stored without coordinates; its first re-resolve filled them in.
      expect(life.data().city).toMatchObject({
        id: berlin.id,
        lat: String(berlin.lat),
        lon: String(berlin.lon),
        tz: berlin.zone,
      });
      let worst = 0;
      for (let day = new Date(2027, 2, 2); day.getMonth() === 2; day.setDate(day.getDate() + 1)) {
        const switches = life.switches.filter((s) => localDay(s.at) === day.toDateString());
        const label = `${day.toDateString()}: ${JSON.stringify(switches.map((s) => `${clockOf(s.at)} ${s.isLight}`))}`;
        expect(
          switches.map((s) => s.isLight),
          label,
        ).toEqual([true, false]);
        const today = sunTimes(berlin, day);
        const aims = [minutesOf(today.rise) + deviation, minutesOf(today.set) - deviation];
        switches.forEach((change, index) => {
          const off = Math.abs(minutesOf(clockOf(change.at)) - aims[index]!);
          worst = Math.max(worst, off);
          expect(off, label).toBeLessThanOrEqual(3);
        });
      }
      // Served pages only on the days the site answered with a page.
      expect(life.served.some((s) => s.at >= outageFrom && outage(s.at) === "unreachable")).toBe(
        false,
      );
      console.info(`Berlin in March, deviation ${deviation}, sleeping ${sleeping}:`, {
        worstMinutesOff: worst,
        wakes: life.wakes,
      });
    },
  );
});

describe.each(PAGE_LIVES)(
  "Tromsø with the weather site unreachable, the page $how",
  ({ sleeping }) => {
    const tromso: Place = {
      name: "Tromsø",
      zone: "Europe/Oslo",
      lat: 69.6489,
      lon: 18.95508,
      id: "3133895",
    };
    /** The mode in force at `at`: that of the last switch before it. */
    const modeAt = (life: Life, at: number) =>
      life.switches.filter((s) => s.at < at).at(-1)?.isLight ?? false;

    it.each([
      { season: "the polar night", begin: new Date(2027, 10, 20), end: new Date(2028, 0, 25) },
      { season: "the midnight sun", begin: new Date(2027, 4, 10), end: new Date(2027, 7, 5) },
    ])("through $season: no switch against the sun, and sun mode stays", async ({ begin, end }) => {
      const life = await liveAYear({
        place: tromso,
        sun: true,
        deviation: 15,
        person: false,
        sleeping,
        begin,
        end,
        outage: () => "unreachable",
        coordinates: true,
      });
      // Stored with its coordinates, as a city chosen today is.
      expect(life.data().rcrl).toBe(true);
      const kinds = { "polar-night": 0, "polar-day": 0 };
      const kindOf = (day: Date) => {
        const noon = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 12).getTime();
        return sunDay({ lat: tromso.lat, lon: tromso.lon, tz: tromso.zone }, noon).kind;
      };
      for (const day = new Date(begin); day < end; day.setDate(day.getDate() + 1)) {
        const noon = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 12).getTime();
        const kind = kindOf(day);
        const before = new Date(day);
        before.setDate(before.getDate() - 1);
        // A light moment armed from the day before is withdrawn on a day without day-time; the
        // first day without a night still has the dark that ends the night before it, which the
        // sun's last setting asks for.
        if (kind === "day" || (kind === "polar-day" && kindOf(before) !== kind)) continue;
        kinds[kind]++;
        const switches = life.switches.filter((s) => localDay(s.at) === day.toDateString());
        const label = `${day.toDateString()} ${kind}: ${JSON.stringify(switches.map((s) => `${clockOf(s.at)} ${s.isLight}`))}`;
        const light = kind === "polar-day";
        // No switch to the other mode, and the day's own mode in force to its end.
        expect(
          switches.filter((s) => s.isLight !== light),
          label,
        ).toEqual([]);
        expect(modeAt(life, noon + 12 * HOUR - MINUTE), label).toBe(light);
      }
      expect(kinds["polar-night"] + kinds["polar-day"]).toBeGreaterThan(40);
      console.info(`Tromsø, sleeping ${sleeping}:`, kinds, { switches: life.switches.length });
    });
  },
);

// Zones whose clock changes come at midnight or late in the evening (Santiago, Cairo, Beirut,
// Nuuk, Easter Island), by half an hour (Lord Howe), or never (Kathmandu, at +05:45), beside
// those of the year above.
const ZONES: Place[] = [
  { name: "Santiago", zone: "America/Santiago", lat: -33.45, lon: -70.65, id: "3871336" },
  { name: "Cairo", zone: "Africa/Cairo", lat: 30.04, lon: 31.24, id: "360630" },
  { name: "Beirut", zone: "Asia/Beirut", lat: 33.89, lon: 35.5, id: "276781" },
  { name: "Nuuk", zone: "America/Nuuk", lat: 64.18, lon: -51.72, id: "3421319" },
  { name: "Easter Island", zone: "Pacific/Easter", lat: -27.15, lon: -109.43, id: "6320062" },
  { name: "Lord Howe", zone: "Australia/Lord_Howe", lat: -31.55, lon: 159.08, id: "2160063" },
  { name: "Kathmandu", zone: "Asia/Kathmandu", lat: 27.7, lon: 85.32, id: "1283240" },
  ...PLACES,
];

/** The day's switches and the day's moments by the range in force, each as "HH:mm mode". */
function dayCheck(life: Life, day: Date, sun: boolean) {
  const show = (list: Switch[]) =>
    list.sort((a, b) => a.at - b.at).map((s) => `${clockOf(s.at)} ${s.isLight}`);
  return {
    made: show(life.switches.filter((s) => localDay(s.at) === day.toDateString())),
    due: show(momentsOf(life, day, sun)),
  };
}

describe.each(ZONES)("the clock of $name", (place) => {
  it.each([{ sleeping: false }, { sleeping: true }])(
    "started the evening before each change, sleeping $sleeping: each day's switches at their clock times, also for a time inside the skipped or repeated hour",
    async ({ sleeping }) => {
      vi.stubEnv("TZ", place.zone);
      const changes = offsetChanges(new Date(2027, 0, 1).getTime(), new Date(2028, 0, 1).getTime());
      if (place.zone === "Asia/Kathmandu") expect(changes).toEqual([]);
      // Kathmandu has no change: a week in March stands for one.
      const starts = changes.length > 0 ? changes : [new Date(2027, 2, 28, 2).getTime()];
      const figures = { runs: 0, days: 0 };
      for (const change of starts) {
        // The clock's reading just before the change and at it: the skipped (or repeated) stretch.
        const before = clockOf(change - 60_000);
        const after = clockOf(change);
        const spring =
          new Date(change).getTimezoneOffset() < new Date(change - 1000).getTimezoneOffset();
        const inside = shiftTime(spring ? before : after, spring ? 16 : 15);
        const day = new Date(change - 6 * HOUR);
        const begin = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 20);
        const end = new Date(begin.getTime() + 5 * DAY);
        for (const fixed of [FIXED, ["07:30", inside]]) {
          const life = await liveAYear({
            place,
            sun: false,
            deviation: 15,
            person: false,
            sleeping,
            begin,
            end,
            fixed,
          });
          figures.runs++;
          // The whole days after the start's.
          for (let k = 1; k < 5; k++) {
            const d = new Date(begin.getFullYear(), begin.getMonth(), begin.getDate() + k);
            const { made, due } = dayCheck(life, d, false);
            expect(made, `${d.toDateString()} ${JSON.stringify(fixed)}`).toEqual(due);
            figures.days++;
          }
        }
      }
      console.info(`${place.name}, sleeping ${sleeping}:`, { changes: changes.length, ...figures });
    },
  );
});

describe.each(PAGE_LIVES)("a traveller between Berlin and Tokyo, the page $how", ({ sleeping }) => {
  const BERLIN = "Europe/Berlin";
  const TOKYO = "Asia/Tokyo";
  // The range is 07:00 to 19:00; each switch as the clock in force showed it.
  it.each([
    {
      name: "east, awake, at 08:00",
      from: BERLIN,
      trip: { at: "2027-01-12T08:00:00+01:00", zone: TOKYO },
      log: [
        "Tue Jan 12 07:00 light",
        "Tue Jan 12 19:00 dark",
        ...pairs("Wed Jan 13", "Thu Jan 14"),
      ],
    },
    {
      name: "east, awake, at 14:00: the jump to 22:00 passes 19:00",
      from: BERLIN,
      trip: { at: "2027-01-12T14:00:00+01:00", zone: TOKYO },
      log: [
        "Tue Jan 12 07:00 light",
        "Tue Jan 12 22:00 dark",
        ...pairs("Wed Jan 13", "Thu Jan 14"),
      ],
    },
    {
      name: "east, awake, at 20:00",
      from: BERLIN,
      trip: { at: "2027-01-12T20:00:00+01:00", zone: TOKYO },
      log: pairs("Tue Jan 12", "Wed Jan 13", "Thu Jan 14"),
    },
    {
      name: "east, asleep over the flight, the zone set a minute after the wake",
      from: BERLIN,
      trip: {
        at: "2027-01-13T09:01:00+01:00",
        zone: TOKYO,
        asleepSince: "2027-01-12T22:00:00+01:00",
      },
      log: [
        ...pairs("Tue Jan 12"),
        "Wed Jan 13 09:00 light",
        "Wed Jan 13 19:00 dark",
        ...pairs("Thu Jan 14"),
      ],
    },
    {
      name: "west, awake, at 20:00",
      from: TOKYO,
      trip: { at: "2027-01-12T20:00:00+09:00", zone: BERLIN },
      log: pairs("Tue Jan 12", "Wed Jan 13", "Thu Jan 14"),
    },
    {
      name: "west, asleep over the flight, the zone set a minute after the wake",
      from: TOKYO,
      trip: {
        at: "2027-01-13T09:01:00+09:00",
        zone: BERLIN,
        asleepSince: "2027-01-12T23:00:00+09:00",
      },
      log: [
        ...pairs("Tue Jan 12"),
        "Wed Jan 13 09:00 light",
        "Wed Jan 13 19:00 dark",
        ...pairs("Thu Jan 14"),
      ],
    },
  ])(
    "$name: one light and one dark a day, and one catch-up for a jump",
    async ({ from, trip, log }) => {
      const life = await liveAYear({
        place: { name: "Traveller", zone: from, lat: 0, lon: 0, id: "1" },
        sun: false,
        deviation: 15,
        person: false,
        sleeping,
        begin: new Date(
          Date.parse(from === BERLIN ? "2027-01-11T12:00:00+01:00" : "2027-01-11T12:00:00+09:00"),
        ),
        end: new Date(
          Date.parse("2027-01-15T00:00:00+09:00") + (trip.zone === BERLIN ? 8 * HOUR : 0),
        ),
        fixed: ["07:00", "19:00"],
        trips: [
          {
            at: Date.parse(trip.at),
            zone: trip.zone,
            ...(trip.asleepSince ? { asleepSince: Date.parse(trip.asleepSince) } : {}),
          },
        ],
      });
      // From the trip's first day: the start's own evaluation and Monday's moments come before.
      const first = life.log.findIndex((line) => line.startsWith("Tue Jan 12"));
      expect(life.log.slice(first)).toEqual(log);
    },
  );
});

describe.each(PAGE_LIVES)(
  "summer at 64–65°N, where sunsets move back before midnight, the page $how",
  ({ sleeping }) => {
    const NORTH: Place[] = [
      { name: "Reykjavik", zone: "Atlantic/Reykjavik", lat: 64.1355, lon: -21.8954, id: "3413829" },
      { name: "Oulu", zone: "Europe/Helsinki", lat: 65.0124, lon: 25.4682, id: "643492" },
      { name: "Fairbanks", zone: "America/Anchorage", lat: 64.8378, lon: -147.7164, id: "5861897" },
    ];
    it.each(NORTH.flatMap((place) => [0, 10, 20].map((deviation) => ({ place, deviation }))))(
      "$place.name, deviation $deviation: light and dark take turns, each near its sun",
      async ({ place, deviation }) => {
        const life = await liveAYear({
          place,
          sun: true,
          deviation,
          person: false,
          sleeping,
          begin: new Date(2027, 5, 1, 12),
          end: new Date(2027, 7, 20),
        });
        const switches = life.switches.filter((s) => s.at >= new Date(2027, 5, 2).getTime());
        const days = { twoDarks: 0 };
        switches.forEach((change, i) => {
          const label = `${new Date(change.at).toString()} ${change.isLight}`;
          // Each switch the other way from the one before: no night is left without its dark.
          if (i > 0) expect(change.isLight, label).toBe(!switches[i - 1]!.isLight);
          // Each near the sun of its own day, or, for a dark after midnight, of the day before.
          const day = new Date(change.at);
          const yesterday = new Date(change.at - DAY);
          const aims = change.isLight
            ? [minutesOf(sunTimes(place, day).rise) + deviation]
            : [day, yesterday].map((d) => minutesOf(sunTimes(place, d).set) - deviation);
          const at = minutesOf(clockOf(change.at));
          const off = Math.min(
            ...aims.map((aim) => Math.abs(((((at - aim) % 1440) + 2160) % 1440) - 720)),
          );
          expect(off, label).toBeLessThanOrEqual(6);
        });
        for (let d = new Date(2027, 5, 2); d < new Date(2027, 7, 19); d.setDate(d.getDate() + 1)) {
          const ofDay = switches.filter((s) => localDay(s.at) === d.toDateString());
          const lights = ofDay.filter((s) => s.isLight).length;
          expect(lights, d.toDateString()).toBe(1);
          if (ofDay.length === 3) days.twoDarks++;
        }
        console.info(`${place.name}, deviation ${deviation}, sleeping ${sleeping}:`, days);
      },
    );
  },
);

describe.each(PAGE_LIVES)("a clock set by hand, the page $how", ({ sleeping }) => {
  it.each([
    {
      name: "forward over the dark moment",
      at: "2027-01-12T17:00:00",
      to: "2027-01-12T20:00:00",
      log: [
        "Tue Jan 12 07:00 light",
        "Tue Jan 12 20:00 dark",
        ...pairs("Wed Jan 13", "Thu Jan 14"),
      ],
    },
    {
      name: "forward by a day and a half",
      at: "2027-01-12T12:00:00",
      to: "2027-01-13T23:00:00",
      log: ["Tue Jan 12 07:00 light", "Wed Jan 13 23:00 dark", ...pairs("Thu Jan 14")],
    },
    {
      name: "back over the dark moment",
      at: "2027-01-12T20:00:00",
      to: "2027-01-12T17:00:00",
      log: pairs("Tue Jan 12", "Wed Jan 13", "Thu Jan 14"),
    },
    {
      name: "back over midnight",
      at: "2027-01-13T00:30:00",
      to: "2027-01-12T22:30:00",
      log: pairs("Tue Jan 12", "Wed Jan 13", "Thu Jan 14"),
    },
  ])("$name: a switch only for a moment that the jump passed", async ({ at, to, log }) => {
    vi.stubEnv("TZ", "Europe/Berlin");
    const life = await liveAYear({
      place: PLACES[0]!,
      sun: false,
      deviation: 15,
      person: false,
      sleeping,
      begin: new Date(2027, 0, 11, 12),
      end: new Date(2027, 0, 15),
      fixed: ["07:00", "19:00"],
      trips: [{ at: new Date(at).getTime(), setTo: new Date(to).getTime() }],
    });
    const first = life.log.findIndex((line) => line.startsWith("Tue Jan 12"));
    expect(life.log.slice(first)).toEqual(log);
  });
});

it("in sun mode, a start after the day's dark and the clock then set back before it: no light, and the dark stays", async () => {
  vi.stubEnv("TZ", "Europe/Berlin");
  const life = await liveAYear({
    place: PLACES[0]!,
    sun: true,
    deviation: 0,
    person: false,
    begin: new Date(2027, 0, 12, 16, 40),
    end: new Date(2027, 0, 13, 12),
    // The record as the day before left it: the sun's range, dark since sunset.
    record: (() => {
      const sun = sunTimes(PLACES[0]!, new Date(2027, 0, 12));
      return { rawTime: [sun.rise, sun.set], times: [sun.rise, sun.set] };
    })(),
    trips: [
      {
        at: new Date(2027, 0, 12, 16, 45).getTime(),
        setTo: new Date(2027, 0, 12, 15, 45).getTime(),
      },
    ],
  });
  // The only switch is the next morning's light.
  expect(life.switches.map((s) => `${localDay(s.at)} ${s.isLight}`)).toEqual([
    `${new Date(2027, 0, 13).toDateString()} true`,
  ]);
});
