// The object the shell injects into every page before any page script runs. Only this folder
// touches it: the rest of the page goes through the typed functions in ./index.ts.

/** What the shell hands a callback registered with transformCallback when it delivers an event. */
export interface EventMessage {
  event: string;
  /** The listener id that event:listen returned. */
  id: number;
  payload: unknown;
}

export interface HostBridge {
  /** Resolves with the command's JSON result; rejects with the host's error text (a string). */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(handler: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
  /** Not placed by every shell build yet. */
  os?: { platform: string; version: string };
}

declare global {
  interface Window {
    __DUSKLIGHT__?: HostBridge;
  }
}

export function findBridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__DUSKLIGHT__;
}
