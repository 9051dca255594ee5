// One function per host operation the page uses, so that no other module spells a command name,
// an event name or the shape of their arguments.
import { findBridge } from "./bridge";
import { invoke, listen, type UnlistenFn } from "./client";

/** The page's one window. */
const MAIN = "main";

/** Window-state kinds of the position store: size, position, maximized, visible, decorations, full screen. */
export const WINDOW_STATE_ALL = 63;

/**
 * Says `text` to assistive technology through the window itself: true when the host did, false
 * where it leaves the words to the page's live regions, which that webview reads out itself.
 */
export function announce(text: string): Promise<boolean> {
  return invoke<boolean>("window:announce", { text }, { work: false });
}

/** Switches the desktop to light (`true`) or dark (`false`) mode. */
export function setSystemTheme(isLight: boolean): Promise<null> {
  return invoke<null>("set_system_theme", { isLight });
}

/** The schedule as the page arms it: switching on or off, and the clock texts of its two moments. */
export interface ScheduleCopy {
  open: boolean;
  /** Empty on a day without day-time. */
  light: string;
  dark: string;
}

/**
 * Gives the host a copy of the schedule, which it keeps in a file of its own: a launch with no
 * display (`dusklight --status`) cannot read the page's web storage.
 */
export function rememberSchedule(schedule: ScheduleCopy): Promise<null> {
  return invoke<null>("remember_schedule", { ...schedule });
}

/** What the host says the page is, as the page starts: a start of the program, or a wake. */
export interface PageStart {
  /** False for the page of the program's start (or a page that reloaded by itself). */
  woken: boolean;
  /** Why the host loaded the page again: "moment", "clock-changed", "show", "crashed". */
  reasons: string[];
  /** The state the page last handed over, as it handed it over; null when none came. */
  state: string | null;
}

/** The first call of every page: whether it starts the program's session or is woken. */
export async function takePageState(): Promise<PageStart> {
  const answer = await invoke<Partial<PageStart> | null>("take_page_state", {}, { work: false });
  return {
    woken: answer?.woken === true,
    reasons: Array.isArray(answer?.reasons)
      ? answer.reasons.filter((r): r is string => typeof r === "string")
      : [],
    state: typeof answer?.state === "string" ? answer.state : null,
  };
}

/** Tells the host whether the page has work, with the state it would hand over now. */
export function pageStatus(idle: boolean, state: string): Promise<null> {
  return invoke<null>("page_status", { idle, state }, { work: false });
}

/**
 * The page's last words, answering the host's `ticket`, with when its next daily task fires (an
 * instant; null for none), by which the host sets its alarm; the host may refuse and keep it.
 */
export function pageSleep(ticket: number, state: string, due: number | null): Promise<null> {
  return invoke<null>(
    "page_sleep",
    { ticket, state, due: due === null ? 0 : Math.max(0, Math.round(due)) },
    { work: false },
  );
}

/** A page woken to be shown has drawn its view: the host brings the window up now. */
export function pageDrawn(): Promise<null> {
  return invoke<null>("page_drawn");
}

/** Calls `handler` with the host's ticket when it asks the page whether it may sleep. */
export function onPageSleep(handler: (ticket: number) => void): Promise<UnlistenFn> {
  return listen<{ ticket?: unknown } | null>("page-sleep", (e) => {
    const ticket = e.payload?.ticket;
    if (typeof ticket === "number") handler(ticket);
  });
}

/**
 * The tray's "switch" caption for each mode in force, for the host to put up itself when the mode
 * changes while the page sleeps.
 */
export function rememberSwitchCaptions(whileLight: string, whileDark: string): Promise<null> {
  return invoke<null>("remember_switch_captions", { whileLight, whileDark });
}

export interface TrayCaptions {
  quit: string;
  show: string;
  tooltip: string;
  switch: string;
}

/** Replaces the tray menu's captions and the icon's tooltip. */
export function updateTrayMenuItemTitle(captions: TrayCaptions): Promise<null> {
  return invoke<null>("update_tray_menu_item_title", { ...captions });
}

/** Whether the program is registered to start with the user's session. */
export function isAutostartEnabled(): Promise<boolean> {
  return invoke<boolean>("autostart:is_enabled");
}

/** Registers (`true`) or removes (`false`) the start with the user's session. */
export function setAutostart(enabled: boolean): Promise<null> {
  return invoke<null>(enabled ? "autostart:enable" : "autostart:disable");
}

export interface HostOs {
  /** "windows", "linux", … */
  platform: string;
  /** For Windows major.minor.build, e.g. "10.0.22631"; the kernel version on Linux. */
  version: string;
}

/** The system facts the shell placed in the page, if this shell build places them. */
export function hostOs(): HostOs | undefined {
  return findBridge()?.os;
}

/** The program's version, e.g. "1.5.1". */
export function appVersion(): Promise<string> {
  return invoke<string>("app:version");
}

// --- the window `main` and the page's webview -------------------------------------------------

export const mainWindow = {
  show: () => invoke<null>("window:show", { label: MAIN }),
  hide: () => invoke<null>("window:hide", { label: MAIN }),
  minimize: () => invoke<null>("window:minimize", { label: MAIN }),
  /** Raises the window's close request; the page decides what happens (onCloseRequested). */
  close: () => invoke<null>("window:close", { label: MAIN }),
  destroy: () => invoke<null>("window:destroy", { label: MAIN }),
  isVisible: () => invoke<boolean>("window:is_visible", { label: MAIN }),
  setTitle: (value: string) => invoke<null>("window:set_title", { label: MAIN, value }),
  /** One of "mica", "tabbed", "acrylic"; the host may have no such material and do nothing. */
  setEffects: (effects: string[]) => invoke<null>("window:set_effects", { label: MAIN, effects }),
};

export const pageWebview = {
  show: () => invoke<null>("webview:webview_show", { label: MAIN }),
  hide: () => invoke<null>("webview:webview_hide", { label: MAIN }),
};

export const windowState = {
  restore: (flags = WINDOW_STATE_ALL) =>
    invoke<null>("window_state:restore_state", { label: MAIN, flags }),
  save: (flags = WINDOW_STATE_ALL) => invoke<null>("window_state:save_window_state", { flags }),
};

/** Hands a web address to the user's default browser. */
export function openUrl(url: string): Promise<null> {
  return invoke<null>("opener:open_url", { url });
}

// --- HTTP on the page's behalf ------------------------------------------------------------------

export interface HttpResponse {
  status: number;
  /** As the server sent them, in order; names in the server's letter case. */
  headers: [string, string][];
  /** The body bytes as sent: a compressed body stays compressed. */
  body: Uint8Array;
}

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * One GET through the host's HTTP client, limited by the page's URL scope. Rejects with a
 * HostError on a refusal or a transport failure; any status resolves.
 */
export async function httpGet(url: string): Promise<HttpResponse> {
  const rid = await invoke<number>("http:fetch", { method: "GET", url, headers: [] });
  const response = await invoke<{ status: number; headers: [string, string][]; rid: number }>(
    "http:fetch_send",
    { rid },
  );
  const body = await invoke<{ base64: string }>("http:fetch_read_body", { rid: response.rid });
  return { status: response.status, headers: response.headers, body: decodeBase64(body.base64) };
}

// --- events ---------------------------------------------------------------------------------

/** Calls `handler` each time the tray menu's "switch" is chosen. */
export function onTraySwitch(handler: () => void): Promise<UnlistenFn> {
  return listen<unknown>("switch", () => handler());
}

/** Why the host says the local clock moved; another text may come from a newer host. */
export type ClockChangeReason = "resumed" | "time-set" | "zone-changed" | "offset-changed";

/**
 * Calls `handler` each time the host notices that the local clock stopped meaning what it meant:
 * the machine woke from sleep, the time or the time zone was set, or the zone's UTC offset
 * changed (daylight saving). Timers that count elapsed time are off after any of these.
 */
export function onClockChanged(handler: (reason: string) => void): Promise<UnlistenFn> {
  return listen<{ reason?: unknown } | null>("clock-changed", (e) => {
    const reason = e.payload?.reason;
    handler(typeof reason === "string" ? reason : "unknown");
  });
}

/**
 * Calls `handler` with true (dark) or false each time the desktop's colour scheme changes, as the
 * host reads it: whoever made the change, and while the page is hidden too, when the webview holds
 * its own change event back.
 */
export function onColourSchemeChanged(handler: (dark: boolean) => void): Promise<UnlistenFn> {
  return listen<{ dark?: unknown } | null>("colour-scheme-changed", (e) => {
    const dark = e.payload?.dark;
    if (typeof dark === "boolean") handler(dark);
  });
}

/** A switch another launch asked for (`dusklight --dark`), as the host makes it. */
export type CommandLineSwitch =
  { phase: "started" } | { phase: "done"; dark: boolean } | { phase: "failed"; error: string };

/**
 * Calls `handler` as the host makes a switch that another launch asked for: once before it writes
 * the mode, once when it has (or could not).
 */
export function onCommandLineSwitch(
  handler: (step: CommandLineSwitch) => void,
): Promise<UnlistenFn> {
  return listen<{ phase?: unknown; dark?: unknown; error?: unknown } | null>(
    "command-line-switch",
    (e) => {
      const { phase, dark, error } = e.payload ?? {};
      if (phase === "started") handler({ phase });
      else if (phase === "done" && typeof dark === "boolean") handler({ phase, dark });
      else if (phase === "failed")
        handler({ phase, error: typeof error === "string" ? error : "" });
    },
  );
}

/** Calls `handler` when the tray menu's "quit" asks the page to end. */
export function onCloseApp(handler: () => void): Promise<UnlistenFn> {
  return listen<unknown>("close-app", () => handler());
}

/**
 * Calls `handler` each time the window is asked to close. While the page listens the host leaves
 * the window alone: closing is the page's decision (window:destroy).
 */
export function onCloseRequested(handler: () => void): Promise<UnlistenFn> {
  return listen<unknown>("window:close-requested", () => handler());
}

/** Calls `handler` with true or false each time the window gains or loses the keyboard focus. */
export function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return listen<unknown>("window:focus-changed", (e) => handler(e.payload === true));
}

export interface LogRecord {
  /** 1 trace, 2 debug, 3 info, 4 warn, 5 error; the host may send anything. */
  level: unknown;
  message: unknown;
}

/** Calls `handler` with every record of the host's log. */
export function onLog(handler: (record: LogRecord) => void): Promise<UnlistenFn> {
  return listen<LogRecord | null>("log", (e) =>
    handler({ level: e.payload?.level, message: e.payload?.message }),
  );
}
