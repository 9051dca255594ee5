// The settings record: every user choice and every derived schedule value, kept as one JSON text
// under "Data" in the page's local storage. It is read once at start, merged over the defaults,
// and written back whole, synchronously, on every update.

import { hostOs, isAutostartEnabled, type HostOs } from "../host";

export interface City {
  /** The weather service's location id. */
  id: string;
  /** Display text: adm1, " - ", name. */
  name: string;
  /**
   * Latitude and longitude in degrees, as the look-up's texts, and the IANA zone of the city's
   * clock: what sunrise and sunset are worked out from when the weather site fails. A city stored
   * before they were kept has none until it is next resolved.
   */
  lat?: string;
  lon?: string;
  tz?: string;
}

export type WinBgEffect = "Default" | "Mica" | "Acrylic";

/**
 * The declared shape. What was stored may hold other types (null where a list belongs, three
 * `times` entries): it is taken as stored, and the readers treat what they cannot use as unset.
 */
export interface AppData {
  open: boolean;
  rcrl: boolean;
  city: City;
  /** Day-time range: the switch to light, then the switch to dark, as "H:mm" or "HH:mm". */
  times: string[];
  Autostart: boolean;
  language: string;
  StartShow: boolean;
  Skipversion: string;
  winBgEffect: WinBgEffect;
  /** Minutes added to sunrise and taken from sunset in sun mode. */
  deviation: number;
  /** Sunrise and sunset of `city` as the weather page gave them. */
  rawTime: string[];
}

export type AppDataField = keyof AppData;

export const STORAGE_KEY = "Data";

/** Lists and records count as changed whenever an update supplies them. */
const ALWAYS_CHANGED: ReadonlySet<AppDataField> = new Set(["city", "times", "rawTime"]);

/**
 * True on Windows 11: a "windows" platform (any letter case) whose version reads 10.0.N with
 * N >= 22000. Windows 11 still reports itself as 10.0, so "11.x" is not a version it has.
 */
export function isWindows11Version(os: HostOs | undefined): boolean {
  if (!os || os.platform.toLowerCase() !== "windows") return false;
  const parts = os.version.split(".");
  console.log("os version parts:", parts, os.version);
  if (parts.length < 3 || parts[0] !== "10" || parts[1] !== "0") return false;
  return parseInt(parts[2]!, 10) >= 22000;
}

/** The Windows 11 check against the system facts the host placed in the page. */
export function isWindows11(): Promise<boolean> {
  return Promise.resolve(isWindows11Version(hostOs()));
}

export interface DefaultsInput {
  autostart: boolean;
  /** A BCP 47 tag such as navigator.language. */
  language: string;
  isWindows11: boolean;
}

/** The record a first start gets, in the order the stored JSON lists its keys. */
export function buildDefaultAppData({ autostart, language, isWindows11 }: DefaultsInput): AppData {
  return {
    open: false,
    rcrl: false,
    city: { id: "", name: "" },
    times: ["6:00", "18:00"],
    Autostart: autostart,
    // Only the first "-": "zh-Hant-HK" becomes "zh_Hant-HK".
    language: language.replace("-", "_"),
    StartShow: true,
    Skipversion: "",
    winBgEffect: isWindows11 ? "Mica" : "Default",
    deviation: 15,
    rawTime: ["6:00", "18:00"],
  };
}

export interface StartFacts {
  isWindows11: boolean;
  defaults: AppData;
}

/**
 * The defaults as they are at page start: the Windows 11 check first, then the host's answer on
 * starting with the session (off when it cannot say), then the webview's language.
 */
export async function startDefaults(): Promise<StartFacts> {
  const windows11 = await isWindows11();
  let autostart = false;
  try {
    autostart = await isAutostartEnabled();
  } catch (err) {
    console.error("could not ask whether the program starts with the session:", err);
  }
  return {
    isWindows11: windows11,
    defaults: buildDefaultAppData({
      autostart,
      language: navigator.language,
      isWindows11: windows11,
    }),
  };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Lays a stored value over a default one: scalars and null replace, arrays replace whole, objects
 * merge key by key with the stored keys the default lacks carried after the default's own.
 */
export function mergeOverDefaults(defaults: unknown, stored: unknown): unknown {
  if (stored === undefined) return defaults;
  if (!isPlainObject(stored)) return stored;
  const result: Record<string, unknown> = isPlainObject(defaults) ? { ...defaults } : {};
  for (const [key, value] of Object.entries(stored)) {
    result[key] = isPlainObject(value) ? mergeOverDefaults(result[key], value) : value;
  }
  return result;
}

/** The little of Web Storage the store uses; window.localStorage in the page. */
export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function browserStorage(): TextStorage {
  // Even reaching localStorage can throw (storage switched off), so it is looked up per call.
  return {
    getItem: (key) => window.localStorage.getItem(key),
    setItem: (key, value) => window.localStorage.setItem(key, value),
  };
}

/** The record to start with: what is stored, laid over the defaults; never throws. */
export function loadAppData(defaults: AppData, storage: TextStorage): AppData {
  let text: string | null = null;
  try {
    text = storage.getItem(STORAGE_KEY);
  } catch (err) {
    console.error("could not read the stored settings:", err);
  }
  if (!text) return defaults;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    // Bad text stays where it is until the first update writes over it.
    return defaults;
  }
  if (!isPlainObject(parsed)) return defaults;
  return mergeOverDefaults(defaults, parsed) as AppData;
}

/** The fields of `update` that count as changed against `current`. */
export function changedFields(current: AppData, update: Partial<AppData>): AppDataField[] {
  return (Object.keys(update) as AppDataField[]).filter(
    (field) => ALWAYS_CHANGED.has(field) || !Object.is(current[field], update[field]),
  );
}

/** How many times each field has counted as changed; lets views re-run on a change of equal value. */
export type FieldRevisions = Readonly<Record<AppDataField, number>>;

export interface AppDataSnapshot {
  data: AppData;
  revisions: FieldRevisions;
}

function zeroRevisions(): FieldRevisions {
  return {
    open: 0,
    rcrl: 0,
    city: 0,
    times: 0,
    Autostart: 0,
    language: 0,
    StartShow: 0,
    Skipversion: 0,
    winBgEffect: 0,
    deviation: 0,
    rawTime: 0,
  };
}

/** Owner of the one current record; the only way to change it is `setData`. */
export class AppDataStore {
  #snapshot: AppDataSnapshot;
  #lastWrite: number | null = null;
  readonly #storage: TextStorage;
  readonly #listeners = new Set<(changed: readonly AppDataField[]) => void>();

  constructor(defaults: AppData, storage: TextStorage = browserStorage()) {
    this.#storage = storage;
    this.#snapshot = { data: loadAppData(defaults, storage), revisions: zeroRevisions() };
  }

  /** The record after the last update. */
  get data(): AppData {
    return this.#snapshot.data;
  }

  /** When the record was last written to storage (an instant), or null when it was not. */
  get lastWrite(): number | null {
    return this.#lastWrite;
  }

  /** Changes with every update that changes a field; for useSyncExternalStore. */
  getSnapshot = (): AppDataSnapshot => this.#snapshot;

  subscribe = (listener: (changed: readonly AppDataField[]) => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  /** Shallow merge, written whole at once; listeners hear of the changed fields afterwards. */
  setData = (update: Partial<AppData>): void => {
    const { data, revisions } = this.#snapshot;
    const changed = changedFields(data, update);
    const next = { ...data, ...update };
    const nextRevisions = { ...revisions };
    for (const field of changed) nextRevisions[field] += 1;
    this.#snapshot = { data: next, revisions: nextRevisions };
    try {
      this.#storage.setItem(STORAGE_KEY, JSON.stringify(next));
      this.#lastWrite = Date.now();
    } catch (err) {
      console.error("could not store the settings:", err);
    }
    if (changed.length === 0) return;
    for (const listener of [...this.#listeners]) listener(changed);
  };
}
