// The root view. The controller's state lives here, above everything that is drawn, so that it
// and the daily timers go on while the view below comes and goes: while the page cannot be seen
// nothing is drawn, and the settings view is built afresh when it can again. The view's module,
// with the toolkit, is loaded at the first show; a page that stays hidden never loads it.
import { Suspense, lazy, useCallback, useMemo, useRef, useState } from "react";
import { pageDrawn } from "../host";
import type { AppDataStore } from "../scheduling/settings-store";
import { useThemeController, type ControllerResume } from "../scheduling/use-theme-controller";
import { usePageLife, type PageLifeStart, type WaitingToast } from "./lifecycle/page-life";
import { usePageVisibility } from "./lifecycle/visibility";
import type { Toast } from "./toast";

/** Messages kept for the view while it is not drawn. */
const MAX_WAITING_TOASTS = 5;

const SettingsView = lazy(() =>
  import("./SettingsView").then((module) => ({ default: module.SettingsView })),
);

export interface RootProps {
  store: AppDataStore;
  isWindows11: boolean;
  /** The program's version as the host reported it at start. */
  version: string;
  /** Whether this page starts the session or was loaded again by the host, and with what. */
  start?: PageLifeStart;
}

const SESSION_START: PageLifeStart = { woken: false, reasons: [], state: null };

export function Root({ store, isWindows11, version, start = SESSION_START }: RootProps) {
  // The view's pop-up messages. A message raised while the view is not drawn (the window hidden,
  // or the view's module still loading) waits for it, as the toolkit's own queue made it wait,
  // and is shown when the view comes; only the last few are kept. They outlive a sleep of the
  // page with the rest of its state.
  const toastOutletRef = useRef<Toast | null>(null);
  const waitingRef = useRef<WaitingToast[]>(start.state?.toasts ?? []);
  const [toastsRevision, setToastsRevision] = useState(0);
  const toast = useMemo<Toast>(
    () => ({
      error: (text, seconds) => {
        if (toastOutletRef.current) {
          toastOutletRef.current.error(text, seconds);
          return;
        }
        const waiting: WaitingToast = [text, seconds];
        waitingRef.current = [...waitingRef.current, waiting].slice(-MAX_WAITING_TOASTS);
        setToastsRevision((revision) => revision + 1);
      },
    }),
    [],
  );
  const attachToast = useCallback((outlet: Toast | null) => {
    toastOutletRef.current = outlet;
    if (!outlet) return;
    const waiting = waitingRef.current;
    if (waiting.length === 0) return;
    waitingRef.current = [];
    setToastsRevision((revision) => revision + 1);
    for (const [text, seconds] of waiting) outlet.error(text, seconds);
  }, []);
  // A page the host woke to be shown draws its view while the window is still hidden; the host
  // brings the window up once it has.
  const [showWake] = useState(() => start.woken && start.reasons.includes("show"));
  const [visible, setVisible] = usePageVisibility(showWake);
  const [resume] = useState<ControllerResume | undefined>(() =>
    start.woken
      ? {
          snapshot: start.state?.controller ?? null,
          clockChanged: start.reasons.includes("clock-changed"),
          weather: start.state?.weather,
          sunComputed: start.state?.sunComputed,
          show: showWake,
        }
      : undefined,
  );
  // Busy flags live as long as the page: a request still out when the window hides must keep
  // its switch waiting when the window is shown again.
  const [autostartBusy, setAutostartBusy] = useState(false);
  // Where the keyboard focus was, for the view built again after the window was hidden.
  const focusMemory = useRef<number | null>(null);
  const view = useThemeController(store, { toast, setVisible, resume });
  usePageLife({
    life: view.life,
    weather: view.city.weather,
    sunComputed: view.city.sunComputed,
    toasts: () => waitingRef.current,
    toastsRevision,
    lastWrite: () => store.lastWrite,
  });
  const drawnPending = useRef(showWake);
  const onDrawn = useCallback(() => {
    if (!drawnPending.current) return;
    drawnPending.current = false;
    pageDrawn().catch((err: unknown) =>
      console.warn("could not tell the host the view is drawn:", err),
    );
  }, []);

  if (!visible) return null;
  return (
    <Suspense fallback={null}>
      <SettingsView
        view={view}
        isWindows11={isWindows11}
        version={version}
        attachToast={attachToast}
        onDrawn={onDrawn}
        autostartBusy={autostartBusy}
        setAutostartBusy={setAutostartBusy}
        focusMemory={focusMemory}
      />
    </Suspense>
  );
}
