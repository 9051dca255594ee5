// The page's half of its life beside the host. The page is loaded only while it has work: hidden
// and idle, it hands the host its state and the host ends it, web engine and all, and loads it
// again when there is work (a moment near, a clock change, a show). So the page tells the host
// whether it has work and what it would hand over, answers the host's "may I end you?" with its
// last words when it still has none, and, as it starts, asks whether it starts the session or
// was woken, and with what.

import { useEffect, useRef, useSyncExternalStore } from "react";
import {
  hostCallsOut,
  onPageSleep,
  pageSleep,
  pageStatus,
  takePageState,
  watchHostCalls,
} from "../../host";
import type { ControllerLife } from "../../scheduling/use-theme-controller";
import { readSnapshot, type ControllerSnapshot } from "../../scheduling/theme-controller";

/** The page has had no work this long before it agrees to be ended. */
export const IDLE_BEFORE_SLEEP_MS = 1000;
/**
 * The record was written this long ago at least: the web engine takes a moment to hand a write
 * to its storage, and a page ended sooner could lose it.
 */
export const STORAGE_SETTLE_MS = 1500;
/** No daily task may be due sooner than this: the host wakes the page some seconds before. */
export const SLEEP_MARGIN_MS = 25_000;

/** A message raised while the view was not drawn, with how many seconds it shows. */
export type WaitingToast = [string, number | undefined];

/** What the page hands the host, and takes back when it is loaded again. */
export interface PageState {
  controller: ControllerSnapshot;
  /** The weather summary the about panel shows. */
  weather: string;
  /** Whether the sun times in force were worked out on the machine. */
  sunComputed?: boolean;
  /** Messages that wait for the view. */
  toasts: WaitingToast[];
}

/** How the page starts: the session's first page, or a page the host loaded again. */
export interface PageLifeStart {
  woken: boolean;
  /** Why the host loaded it: "moment", "clock-changed", "show", "crashed". */
  reasons: string[];
  /** What the page before it handed over, or null (none came, or it does not read). */
  state: PageState | null;
}

function readToasts(value: unknown): WaitingToast[] {
  if (!Array.isArray(value)) return [];
  return (value as unknown[]).flatMap((entry): WaitingToast[] => {
    if (!Array.isArray(entry) || typeof entry[0] !== "string") return [];
    const seconds: unknown = entry[1];
    return [[entry[0], typeof seconds === "number" ? seconds : undefined]];
  });
}

/** A state as it came back from the host, or null when it does not read as one. */
export function readPageState(text: string | null): PageState | null {
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null) return null;
  const { controller, weather, sunComputed, toasts } = parsed as Record<string, unknown>;
  const snapshot = readSnapshot(controller);
  if (!snapshot) return null;
  return {
    controller: snapshot,
    weather: typeof weather === "string" ? weather : "",
    sunComputed: sunComputed === true,
    toasts: readToasts(toasts),
  };
}

/**
 * The first thing a page does: asks the host whether it was woken. A host that cannot say (an
 * older one, or none) makes it the session's first page.
 */
export async function startPageLife(): Promise<PageLifeStart> {
  try {
    const start = await takePageState();
    return {
      woken: start.woken,
      reasons: start.reasons,
      state: start.woken ? readPageState(start.state) : null,
    };
  } catch (err) {
    console.warn("the host did not say how the page starts; it starts the session:", err);
    return { woken: false, reasons: [], state: null };
  }
}

export interface PageLifeInput {
  life: ControllerLife;
  weather: string;
  sunComputed?: boolean;
  /** The messages waiting for the view, and a count of their changes. */
  toasts: () => WaitingToast[];
  toastsRevision: number;
  /** When the settings record was last written to storage (an instant), or null. */
  lastWrite: () => number | null;
}

/**
 * Keeps the host told whether the page has work and what it would hand over, and answers the
 * host's ask to end it: with its last words when it has had no work for a while, its record is
 * safely stored, its window is hidden and no daily task is about to fire; with nothing otherwise
 * (the host asks again later).
 */
export function usePageLife({
  life,
  weather,
  sunComputed = false,
  toasts,
  toastsRevision,
  lastWrite,
}: PageLifeInput): void {
  const callsOut = useSyncExternalStore(watchHostCalls, hostCallsOut);
  const idle = !life.busy && callsOut === 0;

  // The handlers below are made once; they read what is current through this.
  const current = useRef({
    life,
    weather,
    sunComputed,
    toasts,
    lastWrite,
    idle: false,
    idleSince: 0,
  });
  const stateText = () =>
    JSON.stringify({
      controller: current.current.life.snapshot(),
      weather: current.current.weather,
      sunComputed: current.current.sunComputed,
      toasts: current.current.toasts(),
    } satisfies PageState);
  useEffect(() => {
    const was = current.current;
    current.current = {
      life,
      weather,
      sunComputed,
      toasts,
      lastWrite,
      idle,
      idleSince: idle && !was.idle ? Date.now() : was.idleSince,
    };
  });

  // Told whenever the work or the state changes; the host keeps the last state it was given for
  // a page that ends without a word. Changes that come together are told once.
  const told = useRef<string | null>(null);
  const telling = useRef(false);
  const tell = useRef(() => {
    if (telling.current) return;
    telling.current = true;
    queueMicrotask(() => {
      telling.current = false;
      const { idle: idleNow } = current.current;
      const text = stateText();
      const status = `${idleNow}\n${text}`;
      if (told.current === status) return;
      told.current = status;
      pageStatus(idleNow, text).catch((err: unknown) =>
        console.warn("could not tell the host about the page's work:", err),
      );
    });
  });
  useEffect(() => tell.current(), [idle, weather, sunComputed, toastsRevision]);
  useEffect(() => life.watchSnapshot(() => tell.current()), [life]);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let ended = false;
    onPageSleep((ticket) => {
      const now = Date.now();
      const { idle: idleNow, idleSince, life: lifeNow, lastWrite: written } = current.current;
      const stored = written();
      const ready =
        idleNow &&
        hostCallsOut() === 0 &&
        now - idleSince >= IDLE_BEFORE_SLEEP_MS &&
        (stored === null || now - stored >= STORAGE_SETTLE_MS) &&
        document.visibilityState !== "visible" &&
        lifeNow.readyToSleep(SLEEP_MARGIN_MS);
      if (!ready) return;
      console.log("the page goes to sleep");
      pageSleep(ticket, stateText(), lifeNow.nextDue()).catch((err: unknown) =>
        console.log("the host keeps the page awake:", err),
      );
    }).then(
      (stop) => {
        if (ended) stop();
        else unlisten = stop;
      },
      (err: unknown) => console.error("could not listen to the host's ask to end the page:", err),
    );
    return () => {
      ended = true;
      unlisten?.();
    };
    // Listened to once; the handler reads what is current through the ref.
  }, []);
}
