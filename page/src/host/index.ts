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
  onCommandLineSwitch,
  onCloseApp,
  onCloseRequested,
  onFocusChanged,
  onLog,
  onTraySwitch,
  openUrl,
  pageWebview,
  rememberSchedule,
  setAutostart,
  setSystemTheme,
  updateTrayMenuItemTitle,
  windowState,
} from "./commands";
export type {
  ClockChangeReason,
  CommandLineSwitch,
  HostOs,
  HttpResponse,
  LogRecord,
  ScheduleCopy,
  TrayCaptions,
} from "./commands";
