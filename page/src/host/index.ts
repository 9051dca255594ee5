export { BRIDGE_UNAVAILABLE, HostError, invoke, listen } from "./client";
export type { HostEvent, UnlistenFn } from "./client";
export { setSystemTheme } from "./commands";
