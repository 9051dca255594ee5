// The root view. The controller's state lives here, above everything that is drawn, so that it
// and the daily timers go on while the view below comes and goes: while the page cannot be seen
// nothing is drawn, and the settings view is built afresh when it can again. The view's module,
// with the toolkit, is loaded at the first show; a page that stays hidden never loads it.
import { Suspense, lazy, useMemo, useRef, useState } from "react";
import type { AppDataStore } from "../scheduling/settings-store";
import { useThemeController } from "../scheduling/use-theme-controller";
import { usePageVisibility } from "./lifecycle/visibility";
import type { Toast } from "./toast";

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
  // The view's pop-up messages while it is drawn; a message for a window nobody sees goes to the
  // console, as the toolkit would drop it.
  const toastOutletRef = useRef<Toast | null>(null);
  const toast = useMemo<Toast>(
    () => ({
      error: (text, seconds) => {
        if (toastOutletRef.current) toastOutletRef.current.error(text, seconds);
        else console.warn("not shown, the window is hidden:", text);
      },
    }),
    [],
  );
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
        toastOutletRef={toastOutletRef}
        autostartBusy={autostartBusy}
        setAutostartBusy={setAutostartBusy}
      />
    </Suspense>
  );
}
