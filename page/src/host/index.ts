export { BRIDGE_UNAVAILABLE, HostError, invoke, listen } from "./client";
export type { HostEvent, UnlistenFn } from "./client";
export { hostOs, isAutostartEnabled, onTraySwitch, setSystemTheme } from "./commands";
export type { HostOs } from "./commands";
