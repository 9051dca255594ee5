// The theme controller as the root view's hooks. Each response to a change of the settings record
// or of the controller's own flags is one useEffect, and they are called below in a fixed order:
// React runs a component's effects in the order of their calls, each with the values of the
// render it belongs to, and updates made by an effect (setData, flag setters) reach only the
// next render. So every pass sees the record as it was when the pass began, and the responses
// that an update triggers run in the next pass, again in this order. Do not reorder the calls.
//
// A trigger on a list or record field (`times`, `rawTime`, `city`) is its revision from the
// store: it counts as changed whenever an update supplies it, even with equal contents.

import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { isAutostartEnabled, onTraySwitch } from "../host";
import { cityRefresh as laterCityRefresh, type CityRefresh } from "./city-refresh";
import { DailyTaskScheduler } from "./daily-task-scheduler";
import type { AppData, AppDataStore } from "./settings-store";
import {
  LIGHT_QUERY,
  createThemeController,
  deriveTimes,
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
}

const lightQuery = () => window.matchMedia(LIGHT_QUERY);

// Responses whose work belongs to other parts of the page. They hold their place in the order
// now, so that filling them in cannot change when the others run.

/** 1. Loads the texts of `language` (main.tsx loads them once before the first render today). */
function useLocaleLoading(): void {}
/** 2. Sends the tray captions and tooltip once texts are loaded; on the texts, `times`, themeDack. */
function useTrayCaptions(): void {}
/** 3. Not at start: on a change of `language`, refreshes the city options and, in sun mode, the city. */
function useLanguageRefresh(): void {}
/** 4. At start only: shows the window or keeps it hidden as `StartShow` says. */
function useStartVisibility(): void {}
/** 9. Applies the window material for `winBgEffect` and themeDack. */
function useWindowMaterial(): void {}

export function useThemeController(
  store: AppDataStore,
  cityRefresh: CityRefresh = laterCityRefresh,
): ThemeControllerView {
  const { data, revisions } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const [themeDack, setThemeDack] = useState(() => !lightQuery().matches);
  const [spinning, setSpinning] = useState(true);
  const [controller] = useState(() =>
    createThemeController({
      current: () => store.data,
      cityRefresh,
      setThemeDack,
      setSpinning,
      lightQuery,
    }),
  );

  // Response 6 must not run at start: it compares with the revisions the first render saw.
  const [startRevisions] = useState(revisions);
  // The "switch" handler reads the flags as they are now, not as they were when it subscribed.
  const flags = useRef<ControllerState>({ themeDack, spinning });

  useLocaleLoading();
  useTrayCaptions();
  useLanguageRefresh();
  useStartVisibility();

  // 5. Tray toggle, on themeDack and spinning.
  useEffect(() => {
    flags.current = { themeDack, spinning };
  }, [themeDack, spinning]);
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let ended = false;
    onTraySwitch(() => {
      // Raised here too: a second "switch" may come before the next render.
      if (controller.trayToggle(flags.current)) flags.current.spinning = true;
    }).then(
      (stop) => {
        if (ended) stop();
        else unlisten = stop;
      },
      (err: unknown) => console.error("could not listen to the tray's switch:", err),
    );
    return () => {
      ended = true;
      unlisten?.();
    };
  }, [controller]);

  // 6. Re-evaluation, not at start, on `times` and `open`.
  const timesRevision = revisions.times;
  const openRevision = revisions.open;
  useEffect(() => {
    if (timesRevision === startRevisions.times && openRevision === startRevisions.open) return;
    if (data.open) void controller.applyDueMode(data.times, themeDack);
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

  // 8. Sun-data refresh, on `city` and `rcrl`.
  const cityRevision = revisions.city;
  useEffect(() => {
    if (data.rcrl) cityRefresh.openRc();
  }, [cityRefresh, data.city, data.rcrl, cityRevision]);

  useWindowMaterial();

  // 10. Start steps, once; their cleanup is the controller's end.
  useEffect(() => {
    const query = lightQuery();
    const onChange = () => controller.colourSchemeChanged();
    query.addEventListener("change", onChange);
    if (data.open) void controller.applyDueMode(data.times, themeDack);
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
      clearTimeout(settle);
      DailyTaskScheduler.clearAllTasks();
    };
    // At start only, with the record and flags as loaded.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [controller]);

  // 11. Task arming, on `times` and `open`.
  useEffect(() => {
    controller.armDailyTasks(data.open, data.times);
  }, [controller, data.open, data.times, timesRevision, openRevision]);

  return { data, themeDack, spinning, setSpinning, setData: store.setData };
}
