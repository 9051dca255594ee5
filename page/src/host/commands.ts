import { invoke } from "./client";

/** Switches the desktop to light (`true`) or dark (`false`) mode. */
export function setSystemTheme(isLight: boolean): Promise<null> {
  return invoke<null>("set_system_theme", { isLight });
}
