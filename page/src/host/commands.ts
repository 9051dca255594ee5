// One function per host operation the page uses, so that no other module spells a command name,
// an event name or the shape of their arguments.

import { findBridge } from "./bridge";
import { invoke, listen, type UnlistenFn } from "./client";

/** Switches the desktop to light (`true`) or dark (`false`) mode. */
export function setSystemTheme(isLight: boolean): Promise<null> {
  return invoke<null>("set_system_theme", { isLight });
}

/** Whether the program is registered to start with the user's session. */
export function isAutostartEnabled(): Promise<boolean> {
  return invoke<boolean>("autostart:is_enabled");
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

/** Calls `handler` each time the tray menu's "switch" is chosen. */
export function onTraySwitch(handler: () => void): Promise<UnlistenFn> {
  return listen<unknown>("switch", () => handler());
}
