// The root view. The controller's state lives here, above everything that is drawn, so that it
// and the daily timers go on while the view below comes and goes: while the page cannot be seen
// nothing is drawn, and the settings view is built afresh when it can again. The view's module,
// with the toolkit, is loaded at the first show; a page that stays hidden never loads it.
import { Suspense, lazy, useCallback, useMemo, useRef, useState } from "react";
import type { AppDataStore } from "../scheduling/settings-store";
import { useThemeController } from "../scheduling/use-theme-controller";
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
}

export function Root({ store, isWindows11, version }: RootProps) {
  // The view's pop-up messages. A message raised while the view is not drawn (the window hidden,
  // or the view's module still loading) waits for it, as the toolkit's own queue made it wait,
  // and is shown when the view comes; only the last few are kept.
  const toastOutletRef = useRef<Toast | null>(null);
  const waitingRef = useRef<[string, number | undefined][]>([]);
  const toast = useMemo<Toast>(
    () => ({
      error: (text, seconds) => {
        if (toastOutletRef.current) {
          toastOutletRef.current.error(text, seconds);
          return;
        }
        const waiting: [string, number | undefined] = [text, seconds];
        waitingRef.current = [...waitingRef.current, waiting].slice(-MAX_WAITING_TOASTS);
      },
    }),
    [],
  );
  const attachToast = useCallback((outlet: Toast | null) => {
    toastOutletRef.current = outlet;
    if (!outlet) return;
    const waiting = waitingRef.current;
    waitingRef.current = [];
    for (const [text, seconds] of waiting) outlet.error(text, seconds);
  }, []);
  const [visible, setVisible] = usePageVisibility();
  // Busy flags live as long as the page: a request still out when the window hides must keep
  // its switch waiting when the window is shown again.
  const [autostartBusy, setAutostartBusy] = useState(false);
  const view = useThemeController(store, { toast, setVisible });

  if (!visible) return null;
  return (
    <Suspense fallback={null}>
      <SettingsView
        view={view}
        isWindows11={isWindows11}
        version={version}
        attachToast={attachToast}
        autostartBusy={autostartBusy}
        setAutostartBusy={setAutostartBusy}
      />
    </Suspense>
  );
}
