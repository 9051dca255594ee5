export { BRIDGE_UNAVAILABLE, HostError, invoke, listen } from "./client";
export type { HostEvent, UnlistenFn } from "./client";
export {
  WINDOW_STATE_ALL,
  appVersion,
  hostOs,
  httpGet,
  isAutostartEnabled,
  mainWindow,
  onClockChanged,
  onColourSchemeChanged,
  onCloseApp,
  onCloseRequested,
  onFocusChanged,
  onLog,
  onTraySwitch,
  openUrl,
  pageWebview,
  setAutostart,
  setSystemTheme,
  updateTrayMenuItemTitle,
  windowState,
} from "./commands";
export type { ClockChangeReason, HostOs, HttpResponse, LogRecord, TrayCaptions } from "./commands";
