// A stand-in for the shell's injected bridge, for unit tests. It answers event:listen and
// event:unlisten the way the shell does and leaves every other command to the test: either
// answer a recorded call by hand (call.resolve / call.reject) or register a responder first.

import type { EventMessage, HostBridge } from "./bridge";

type Args = Record<string, unknown> | undefined;

export interface FakeCall {
  cmd: string;
  args: Args;
  resolve(result: unknown): void;
  /** The shell rejects with the error text; pass that text. */
  reject(message: string): void;
}

/** Returns the command's result, or throws a HostFailure to make the call fail. */
export type Responder = (args: Args) => unknown;

/** Thrown by a responder: the call is rejected with `message` as a bare string, as the shell does. */
export class HostFailure extends Error {}

interface Listener {
  event: string;
  callbackId: number;
}

export interface FakeBridge {
  /** Every invoke, in order, the event commands included. */
  readonly calls: FakeCall[];
  /** Answers every later call of `cmd` through `responder`. */
  respond(cmd: string, responder: Responder): void;
  /** Answers every later call of a command with no responder of its own through `responder`. */
  respondToRest(responder: (cmd: string, args: Args) => unknown): void;
  /** Delivers an event to every current listener of `event`; returns how many received it. */
  emit(event: string, payload: unknown): number;
  /** Callback ids registered with transformCallback and not yet unregistered. */
  callbackIds(): number[];
  /** Listener ids of `event` that the page has not unlistened. */
  listenerIds(event: string): number[];
  uninstall(): void;
}

export function installFakeBridge(os?: HostBridge["os"]): FakeBridge {
  const calls: FakeCall[] = [];
  const responders = new Map<string, Responder>();
  let rest: ((cmd: string, args: Args) => unknown) | undefined;
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners = new Map<number, Listener>();
  let nextCallbackId = 1;
  let nextListenerId = 1;

  const builtIn: Record<string, Responder> = {
    "event:listen": (args) => {
      const event = args?.event;
      const callbackId = args?.handler;
      if (typeof event !== "string" || typeof callbackId !== "number") {
        throw new HostFailure("command event:listen: expected event (string) and handler (number)");
      }
      const id = nextListenerId++;
      listeners.set(id, { event, callbackId });
      return id;
    },
    "event:unlisten": (args) => {
      const id = args?.eventId;
      if (typeof id !== "number" || listeners.get(id)?.event !== args?.event) {
        throw new HostFailure("command event:unlisten: no such listener");
      }
      listeners.delete(id);
      return null;
    },
  };

  const bridge: HostBridge = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        calls.push({ cmd, args, resolve, reject });
        const fallback = rest && ((a: Args) => rest?.(cmd, a));
        const responder = responders.get(cmd) ?? builtIn[cmd] ?? fallback;
        if (!responder) return;
        try {
          resolve(responder(args));
        } catch (err) {
          // Anything but a HostFailure is a mistake in the test; pass it on untouched.
          // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the shell rejects with bare strings
          reject(err instanceof HostFailure ? err.message : err);
        }
      });
    },
    transformCallback(handler) {
      const id = nextCallbackId++;
      callbacks.set(id, handler);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  if (os) bridge.os = os;
  window.__DUSKLIGHT__ = bridge;

  return {
    calls,
    respond(cmd, responder) {
      responders.set(cmd, responder);
    },
    respondToRest(responder) {
      rest = responder;
    },
    emit(event, payload) {
      let delivered = 0;
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        // Like the shell, a listener whose callback is gone is skipped, not an error.
        const callback = callbacks.get(listener.callbackId);
        if (!callback) continue;
        const message: EventMessage = { event, id, payload };
        callback(message);
        delivered++;
      }
      return delivered;
    },
    callbackIds: () => [...callbacks.keys()],
    listenerIds: (event) => [...listeners].filter(([, l]) => l.event === event).map(([id]) => id),
    uninstall() {
      if (window.__DUSKLIGHT__ === bridge) delete window.__DUSKLIGHT__;
    },
  };
}
