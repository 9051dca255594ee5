import "./first-script";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { WINDOW_STATE_ALL, appVersion, windowState } from "./host";
import { AppDataStore, startDefaults } from "./scheduling/settings-store";
import { Root } from "./ui/Root";
import { installGuards } from "./ui/lifecycle/guards";
import { attachLogBridge } from "./ui/lifecycle/log-bridge";
import { startPageLife } from "./ui/lifecycle/page-life";
import {
  handleCloseApp,
  handleCloseRequests,
  showWebviewOnFocus,
} from "./ui/lifecycle/window-life";
import "./index.css";

/** The version the about panel and the update check use when the host cannot say. */
const FALLBACK_VERSION = "0.1.1";

// The start steps run in this order, and nothing is drawn before the last one.
async function start(): Promise<void> {
  // First: whether this page starts the session, or the host loaded it again after the page
  // before it slept or crashed. The window of a page loaded again is where the user left it.
  const life = await startPageLife();
  if (!life.woken) {
    windowState
      .restore(WINDOW_STATE_ALL)
      .catch((err: unknown) => console.warn("restoring the window state failed:", err));
  }

  // Windows 11 or not, and whether the program starts with the session, as defaults.
  const { isWindows11, defaults } = await startDefaults();

  handleCloseRequests();
  showWebviewOnFocus();
  handleCloseApp();

  let version = FALLBACK_VERSION;
  try {
    version = await appVersion();
  } catch (err) {
    console.warn("could not read the program's version:", err);
  }

  installGuards();

  // Without the host's log in the console the page still works; say so and go on.
  try {
    await attachLogBridge();
  } catch (err) {
    console.error("could not attach the host's log:", err);
  }

  const store = new AppDataStore(defaults);
  const container = document.getElementById("root");
  if (!container) throw new Error("the page has no #root element");
  createRoot(container).render(
    <StrictMode>
      <Root store={store} isWindows11={isWindows11} version={version} start={life} />
    </StrictMode>,
  );
  window.__DUSKLIGHT_STARTED__ = performance.now();
}

start().catch((err: unknown) => {
  console.error("the page failed to start:", err);
});
