// The theme controller as the root view's hooks. Each response to a change of the settings record
// or of the controller's own flags is one useEffect, and they are called below in a fixed order:
// React runs a component's effects in the order of their calls, each with the values of the
// render it belongs to, and updates made by an effect (setData, flag setters) reach only the
// next render. So every pass sees the record as it was when the pass began, and the responses
// that an update triggers run in the next pass, again in this order. Do not reorder the calls.
//
// A trigger on a list or record field (`times`, `rawTime`, `city`) is its revision from the
// store: it counts as changed whenever an update supplies it, even with equal contents.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import {
  isAutostartEnabled,
  mainWindow,
  onClockChanged,
  onColourSchemeChanged,
  onCommandLineSwitch,
  onTraySwitch,
  rememberSchedule,
  type ScheduleCopy,
  type UnlistenFn,
} from "../host";
import { useLocale, type LocaleTable } from "../locales";
import { useWindowMaterial } from "../ui/appearance/window-material";
import { followWindowVisibility } from "../ui/lifecycle/window-life";
import type { Toast } from "../ui/toast";
import type { CityRefresh } from "./city-refresh";
import { useTrayCaptions } from "./tray-captions";
import { useCityRefresh, type CityRefreshView } from "./use-city-refresh";
import { DailyTaskScheduler } from "./daily-task-scheduler";
import type { AppData, AppDataStore } from "./settings-store";
import {
  LIGHT_QUERY,
  createThemeController,
  deriveTimes,
  isDarkDay,
  isLightDay,
  scheduleCopy,
  type ControllerSnapshot,
  type ControllerState,
} from "./theme-controller";

export interface ThemeControllerView {
  data: AppData;
  /** True while the mode in force, as the page sees it, is dark. */
  themeDack: boolean;
  /** The page-wide busy flag. */
  spinning: boolean;
  setSpinning: (busy: boolean) => void;
  setData: (update: Partial<AppData>) => void;
  /** The current texts, or none while the first table loads. */
  locale: LocaleTable | undefined;
  /** The city row's state and the sun-data operations; the weather text is `city.weather`. */
  city: CityRefreshView;
  /** What the page's life needs of the controller. */
  life: ControllerLife;
}

export interface ControllerLife {
  /** The controller or the sun-data refresh has work under way. */
  busy: boolean;
  snapshot: () => ControllerSnapshot;
  /** Calls `watcher` after each change of the snapshot; returns the function that stops it. */
  watchSnapshot: (watcher: () => void) => () => void;
  readyToSleep: (marginMs: number) => boolean;
  /** When the next daily task fires (an instant), or null when none is armed. */
  nextDue: () => number | null;
}

/** A page the host loaded again: what the page before it handed over, and why it was loaded. */
export interface ControllerResume {
  /** Null when the host had nothing from the page before (it ended before it said anything). */
  snapshot: ControllerSnapshot | null;
  /** The clock changed while there was no page: in sun mode the sun times are fetched again. */
  clockChanged: boolean;
  /** The weather summary the page before had. */
  weather?: string | undefined;
  /** Whether the page before had sun times worked out on the machine in force. */
  sunComputed?: boolean | undefined;
  /** Loaded to be shown: the root view draws at once, and the host brings the window up. */
  show?: boolean;
}

export interface ThemeControllerOptions {
  toast: Toast;
  /** Raised by the start rule when it shows the window. */
  setVisible: (visible: boolean) => void;
  /** Stands in for the sun-data refresh where a test wants to watch the controller's calls. */
  cityRefresh?: CityRefresh;
  /** For a page the host loaded again: the start is then no start of the program's session. */
  resume?: ControllerResume | undefined;
}

const lightQuery = () => window.matchMedia(LIGHT_QUERY);

/** How long a busy flag waits for the colour-scheme change of its switch. */
export const BUSY_LIMIT_MS = 5000;

/** Listens to a host event for as long as the view lives. */
function useHostEvent(subscribe: () => Promise<UnlistenFn>, what: string): void {
  useEffect(() => {
    let unlisten: UnlistenFn | undefined;
    let ended = false;
    subscribe().then(
      (stop) => {
        if (ended) stop();
        else unlisten = stop;
      },
      (err: unknown) => console.error(`could not listen to ${what}:`, err),
    );
    return () => {
      ended = true;
      unlisten?.();
    };
    // Subscribed once; the handler reaches the controller, which keeps its identity.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

/** 3. Not at start: on a change of `language`, refreshes the city options and, in sun mode, the city. */
function useLanguageRefresh(language: unknown, refresh: () => void): void {
  const [startLanguage] = useState(language);
  const changed = useRef(false);
  useEffect(() => {
    if (!changed.current && Object.is(language, startLanguage)) return;
    changed.current = true;
    refresh();
    // Triggered by `language` only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [language]);
}

/**
 * 4. At start only: shows the window when `StartShow` asks for it, else lets the webview follow
 * the window. A page the host loaded again lets the webview follow the window whatever the record
 * says: showing at start is the session's first page's to do.
 */
function useStartVisibility(
  startShow: unknown,
  setVisible: (visible: boolean) => void,
  resume: ControllerResume | undefined,
): void {
  useEffect(() => {
    if (resume?.show) return;
    if (startShow === true && !resume) {
      mainWindow.show().catch((err: unknown) => console.warn("showing the window failed:", err));
      setVisible(true);
    } else {
      void followWindowVisibility(true);
    }
    // At start only, with the record as loaded.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export function useThemeController(
  store: AppDataStore,
  { toast, setVisible, cityRefresh: cityRefreshOverride, resume }: ThemeControllerOptions,
): ThemeControllerView {
  const { data, revisions } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const [themeDack, setThemeDack] = useState(() => !lightQuery().matches);
  const [spinning, setSpinning] = useState(true);
  // 1. Locale loading, on `language`.
  const { locale } = useLocale(data.language);
  const city = useCityRefresh({
    store,
    toast,
    locale,
    weather: resume?.weather,
    sunComputed: resume?.sunComputed,
  });
  // The refresh's operations keep their identity from render to render; the view around them
  // does not, so only the operations are captured.
  const cityRefresh: CityRefresh = cityRefreshOverride ?? {
    openRc: city.openRc,
    citiInit: city.citiInit,
  };
  const { openRc } = cityRefresh;
  const toastRef = useRef(toast);
  useEffect(() => {
    toastRef.current = toast;
  }, [toast]);
  // Who hears of a changed snapshot: the page's life, which hands it to the host. Not React state:
  // the snapshot changes inside the controller's own responses, and nothing is drawn from it.
  const [snapshotWatchers] = useState(() => new Set<() => void>());
  // The toast is read through its ref when a switch fails, never in a render.
  // eslint-disable-next-line react-hooks/refs
  const [controller] = useState(() =>
    createThemeController({
      restored: resume?.snapshot ?? null,
      snapshotChanged: () => {
        for (const watcher of [...snapshotWatchers]) watcher();
      },
      current: () => store.data,
      cityRefresh,
      setThemeDack,
      setSpinning,
      lightQuery,
      // Said in the host's words, as for start with the session; a hidden page only logs it.
      switchFailed: (message) => {
        if (document.visibilityState === "visible") toastRef.current.error(message);
      },
    }),
  );
  // Response 6 must not run at start: it compares with the revisions the first render saw.
  const [startRevisions] = useState(revisions);
  // Settled once the start steps (10) have evaluated the due mode, or caught up for a woken page.
  const [startEvaluated] = useState(() => {
    let settle = () => {};
    const done = new Promise<void>((resolve) => (settle = resolve));
    return { done, settle: () => settle() };
  });
  // The "switch" handler reads the flags as they are now, not as they were when it subscribed.
  const flags = useRef<ControllerState>({ themeDack, spinning });

  // 2. Tray captions, on the texts, `times` and themeDack.
  useTrayCaptions(locale, data.times, revisions.times, themeDack);
  useLanguageRefresh(data.language, cityRefreshOverride ? () => {} : city.refreshForLanguage);
  useStartVisibility(data.StartShow, setVisible, resume);
  // 5. Tray toggle, on themeDack and spinning.
  useEffect(() => {
    flags.current = { themeDack, spinning };
  }, [themeDack, spinning]);
  useHostEvent(
    () =>
      onTraySwitch(() => {
        // Raised here too: a second "switch" may come before the next render.
        if (controller.trayToggle(flags.current)) flags.current.spinning = true;
      }),
    "the tray's switch",
  );
  // A switch another launch asked for: busy like the tray's, until the host has made it. Listened
  // to only once the start has evaluated the due mode: the host holds a command sent while the
  // page starts until the page listens, so the user's choice comes after the start's and stays.
  useHostEvent(
    () =>
      startEvaluated.done.then(() =>
        onCommandLineSwitch((step) => {
          if (step.phase === "started") flags.current.spinning = true;
          controller.commandLineSwitch(step);
        }),
      ),
    "switches asked for by another launch",
  );
  // The host's "clock-changed" and "colour-scheme-changed", subscribed once like the "switch"
  // above; not responses to the record, so they take no place in the order. The handlers read
  // the record as it is then.
  useHostEvent(() => onClockChanged(() => controller.clockChanged()), "the host's clock changes");
  useHostEvent(
    () => onColourSchemeChanged((dark) => controller.colourSchemeChanged(dark)),
    "the desktop's colour scheme",
  );
  // A busy flag waits for the colour-scheme change that its switch causes. A switch that changed
  // nothing, or a change that never reached the page, must not leave the window locked.
  useEffect(() => {
    if (!spinning) return;
    const limit = setTimeout(() => {
      console.warn(`no colour-scheme change within ${BUSY_LIMIT_MS} ms; the page is usable again`);
      setSpinning(false);
    }, BUSY_LIMIT_MS);
    return () => clearTimeout(limit);
  }, [spinning]);

  // 6. Re-evaluation, not at start, on `times` and `open`.
  const timesRevision = revisions.times;
  const openRevision = revisions.open;
  useEffect(() => {
    if (timesRevision === startRevisions.times && openRevision === startRevisions.open) return;
    if (data.open) void controller.reevaluate(data.times, themeDack);
    // Triggered by `times` and `open` only; themeDack is read as this pass sees it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data.times, data.open, timesRevision, openRevision]);

  // 7. Range derivation, on `rawTime` and `deviation`, in sun mode.
  const rawTimeRevision = revisions.rawTime;
  useEffect(() => {
    if (!data.rcrl) return;
    const times = deriveTimes(data.rawTime, data.deviation);
    if (times) store.setData({ times });
    // Triggered by `rawTime` and `deviation` only; `rcrl` is read as this pass sees it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, data.rawTime, data.deviation, rawTimeRevision]);

  // 8. Sun-data refresh, on `city` and `rcrl`. A page the host woke has the day's sun times from
  // the page before it (a clock change fetches them again, in the catch-up); its start is no
  // reason to ask the weather site again.
  const cityRevision = revisions.city;
  const [resumedWithSunTimes] = useState(() => resume?.snapshot != null);
  const startRefreshSkipped = useRef(false);
  useEffect(() => {
    if (resumedWithSunTimes && !startRefreshSkipped.current) {
      startRefreshSkipped.current = true;
      return;
    }
    if (data.rcrl) openRc();
  }, [openRc, data.city, data.rcrl, cityRevision, resumedWithSunTimes]);

  // 9. Window material, on `winBgEffect` and themeDack.
  useWindowMaterial(data.winBgEffect, themeDack);

  // 10. Start steps, once; their cleanup is the controller's end.
  useEffect(() => {
    const query = lightQuery();
    const onChange = () => controller.colourSchemeChanged();
    query.addEventListener("change", onChange);
    // WebKit holds the query's change event back while the page is hidden and may never send it
    // for a change made meanwhile; the query's answer itself is current, so it is read again
    // whenever the page comes back into view.
    const onVisible = () => {
      if (document.visibilityState === "visible") setThemeDack(!lightQuery().matches);
    };
    document.addEventListener("visibilitychange", onVisible);
    // A page the host loaded again catches up from where the page before it left off; the
    // program's first page evaluates the due mode afresh.
    if (resume?.snapshot) controller.resume(resume.clockChanged);
    const evaluated =
      !resume?.snapshot && data.open ? controller.reevaluate(data.times, themeDack) : undefined;
    void Promise.resolve(evaluated).finally(startEvaluated.settle);
    let ended = false;
    isAutostartEnabled().then(
      (on) => {
        if (!ended) store.setData({ Autostart: on });
      },
      (err: unknown) =>
        console.error("could not ask whether the program starts with the session:", err),
    );
    const settle = setTimeout(() => setSpinning(false), 100);
    return () => {
      ended = true;
      query.removeEventListener("change", onChange);
      document.removeEventListener("visibilitychange", onVisible);
      clearTimeout(settle);
      DailyTaskScheduler.clearAllTasks();
    };
    // At start only, with the record and flags as loaded.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [controller]);

  // The host's copy of the schedule, sent whenever what the tasks arm changes; not a response to
  // the record's order, and nothing reads it back.
  const darkDay = data.rcrl === true && isDarkDay(data.rawTime, data.deviation);
  const lightDay = data.rcrl === true && isLightDay(data.rawTime, data.deviation);
  const copy = JSON.stringify(scheduleCopy(data.open, data.times, darkDay, lightDay));
  useEffect(() => {
    rememberSchedule(JSON.parse(copy) as ScheduleCopy).catch((err: unknown) =>
      console.error("could not give the host the schedule:", err),
    );
  }, [copy]);

  // 11. Task arming, on `times` and `open`.
  useEffect(() => {
    controller.armDailyTasks(data.open, data.times);
  }, [controller, data.open, data.times, timesRevision, openRevision]);

  const busy = spinning || city.sunBusy || city.cityBusy;
  const life = useMemo<ControllerLife>(
    () => ({
      busy,
      snapshot: controller.snapshot,
      watchSnapshot: (watcher) => {
        snapshotWatchers.add(watcher);
        return () => snapshotWatchers.delete(watcher);
      },
      readyToSleep: controller.readyToSleep,
      nextDue: () => DailyTaskScheduler.nextDue(),
    }),
    [busy, controller, snapshotWatchers],
  );

  return { data, themeDack, spinning, setSpinning, setData: store.setData, locale, city, life };
}
