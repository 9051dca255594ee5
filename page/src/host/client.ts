import { findBridge, type HostBridge } from "./bridge";

/**
 * Every failure of a host call reaches the page as a HostError whose `message` is exactly the
 * text the host sent, e.g. "unknown command: foo". Wrapping the bare string gives callers a
 * stack and an `instanceof` check, and `err.message` is the place to read the host's words.
 * A page running outside the webview gets the message "host bridge unavailable".
 */
export class HostError extends Error {
  override name = "HostError";
}

export const BRIDGE_UNAVAILABLE = "host bridge unavailable";

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

function requireBridge(): HostBridge {
  const bridge = findBridge();
  if (!bridge) throw new HostError(BRIDGE_UNAVAILABLE);
  return bridge;
}

// The shell rejects with a string; anything else is a fault of the glue, but the page should
// still get a HostError with readable text rather than "[object Object]".
function toHostError(reason: unknown): HostError {
  if (reason instanceof HostError) return reason;
  if (typeof reason === "string") return new HostError(reason);
  if (reason instanceof Error) return new HostError(reason.message);
  let text: string;
  try {
    text = JSON.stringify(reason) ?? String(reason);
  } catch {
    text = String(reason);
  }
  return new HostError(text);
}

// Calls sent and not answered yet, by the bridge they went to: while there are any, the page has
// work and must not be ended.
const callsOut = new WeakMap<HostBridge, number>();
const callWatchers = new Set<() => void>();

function countCall(bridge: HostBridge, by: number): void {
  callsOut.set(bridge, (callsOut.get(bridge) ?? 0) + by);
  for (const watcher of [...callWatchers]) watcher();
}

/** How many calls to the host are out, not answered yet (the page's life calls aside). */
export function hostCallsOut(): number {
  const bridge = findBridge();
  return bridge ? (callsOut.get(bridge) ?? 0) : 0;
}

/** Calls `watcher` whenever that number changes; returns the function that stops it. */
export function watchHostCalls(watcher: () => void): () => void {
  callWatchers.add(watcher);
  return () => callWatchers.delete(watcher);
}

export interface InvokeOptions {
  /** False for the calls that tell the host about the page's own life, which are not work. */
  work?: boolean;
}

/**
 * Runs a host command. The result is the command's JSON value as the host sent it; `T` is the
 * caller's promise about its shape, not a check.
 */
export async function invoke<T>(
  cmd: string,
  args?: Record<string, unknown>,
  { work = true }: InvokeOptions = {},
): Promise<T> {
  let bridge: HostBridge;
  try {
    bridge = requireBridge();
  } catch (reason) {
    throw toHostError(reason);
  }
  if (work) countCall(bridge, 1);
  try {
    return (await bridge.invoke(cmd, args)) as T;
  } catch (reason) {
    throw toHostError(reason);
  } finally {
    if (work) countCall(bridge, -1);
  }
}

/**
 * Subscribes to a host event. Resolves once the host has taken the subscription, with a function
 * that ends it; after that function has been called the handler hears nothing more, even if the
 * host had a delivery already under way.
 */
export async function listen<T>(
  event: string,
  handler: (event: HostEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = requireBridge();
  let active = true;
  const callbackId = bridge.transformCallback((message) => {
    if (active) handler(message as HostEvent<T>);
  });

  let listenerId: number;
  try {
    listenerId = await invoke<number>("event:listen", { event, handler: callbackId });
  } catch (err) {
    active = false;
    bridge.unregisterCallback(callbackId);
    throw err;
  }

  return () => {
    if (!active) return;
    active = false;
    bridge.unregisterCallback(callbackId);
    // Nobody waits on this: the callback is already gone, so a host that failed to drop the
    // listener can only deliver to nothing. Still worth a line in the log.
    invoke("event:unlisten", { event, eventId: listenerId }).catch((err: unknown) => {
      console.warn(`could not stop listening to ${event}:`, err);
    });
  };
}
