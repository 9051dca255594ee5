import { afterEach, describe, expect, it, vi } from "vitest";
import { HostFailure, installFakeBridge } from "../host/fake-bridge";
import {
  AppDataStore,
  STORAGE_KEY,
  buildDefaultAppData,
  isWindows11Version,
  startDefaults,
  type AppData,
  type TextStorage,
} from "./settings-store";

const defaults = buildDefaultAppData({ autostart: true, language: "en-US", isWindows11: false });

function memoryStorage(text?: string): TextStorage & { text: string | undefined } {
  return {
    text,
    getItem(key) {
      expect(key).toBe(STORAGE_KEY);
      return this.text ?? null;
    },
    setItem(key, value) {
      expect(key).toBe(STORAGE_KEY);
      this.text = value;
    },
  };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the Windows 11 check", () => {
  it.each([
    ["windows", "10.0.22000", true],
    ["Windows", "10.0.22631", true],
    ["windows", "10.0.21999", false],
    ["windows", "10.0", false],
    ["windows", "11.0.22631", false],
    ["windows", "10.0.x", false],
    ["linux", "10.0.22631", false],
  ])("%s %s → %s", (platform, version, expected) => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    expect(isWindows11Version({ platform, version })).toBe(expected);
  });
});

describe("the defaults at start", () => {
  it.each([
    {
      name: "Windows 11, start with the session on",
      os: { platform: "windows", version: "10.0.22631" },
      language: "zh-Hant-HK",
      autostart: () => true,
      expected: { Autostart: true, language: "zh_Hant-HK", winBgEffect: "Mica" },
    },
    {
      name: "Linux, the host cannot say",
      os: { platform: "linux", version: "6.1.0" },
      language: "en-US",
      autostart: () => {
        throw new HostFailure("Command autostart:is_enabled not allowed by ACL");
      },
      expected: { Autostart: false, language: "en_US", winBgEffect: "Default" },
    },
  ])("$name", async ({ os, language, autostart, expected }) => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.stubGlobal("navigator", { language });
    const fake = installFakeBridge(os);
    fake.respond("autostart:is_enabled", autostart);
    try {
      const { defaults: record, isWindows11 } = await startDefaults();
      expect(isWindows11).toBe(expected.winBgEffect === "Mica");
      expect(record).toEqual({ ...defaults, ...expected });
      expect(Object.keys(record)).toEqual([
        "open",
        "rcrl",
        "city",
        "times",
        "Autostart",
        "language",
        "StartShow",
        "Skipversion",
        "winBgEffect",
        "deviation",
        "rawTime",
      ]);
    } finally {
      fake.uninstall();
    }
  });
});

describe("loading", () => {
  it.each([
    { name: "nothing stored", stored: undefined, expected: defaults },
    { name: "empty text", stored: "", expected: defaults },
    { name: "not JSON", stored: "{open: true", expected: defaults },
    ...["null", "3", '"text"', "true", "[1,2]"].map((stored) => ({
      name: `top level ${stored}`,
      stored,
      expected: defaults,
    })),
    {
      name: "a city with only its id keeps the default name",
      stored: '{"city":{"id":"101010100"}}',
      expected: { ...defaults, city: { id: "101010100", name: "" } },
    },
    {
      name: "arrays replace whole, null replaces, wrong types are taken as stored",
      stored: '{"times":["7:00","8:00","9:00"],"rawTime":null,"deviation":"15","open":true}',
      expected: {
        ...defaults,
        times: ["7:00", "8:00", "9:00"],
        rawTime: null,
        deviation: "15",
        open: true,
      },
    },
    {
      name: "an object stored where a list belongs is taken as it is",
      stored: '{"times":{"a":1}}',
      expected: { ...defaults, times: { a: 1 } },
    },
  ])("$name", ({ stored, expected }) => {
    const store = new AppDataStore(defaults, memoryStorage(stored));
    expect(store.data).toEqual(expected);
  });

  it("keeps unknown keys and writes them back after the known ones", () => {
    const storage = memoryStorage('{"extra":{"x":1},"open":true}');
    const store = new AppDataStore(defaults, storage);
    store.setData({ rcrl: true });
    expect(Object.keys(JSON.parse(storage.text!) as object)).toEqual([
      ...Object.keys(defaults),
      "extra",
    ]);
    expect(JSON.parse(storage.text!)).toMatchObject({ open: true, rcrl: true, extra: { x: 1 } });
  });

  it("goes on with the defaults when storage cannot be read", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const store = new AppDataStore(defaults, {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {},
    });
    expect(store.data).toEqual(defaults);
    expect(error).toHaveBeenCalledOnce();
  });
});

describe("setData", () => {
  it("merges shallowly and writes the whole record at once, even over bad text", () => {
    const storage = memoryStorage("not json");
    const store = new AppDataStore(defaults, storage);
    store.setData({ city: { id: "1", name: "A - B" } });
    store.setData({ city: { id: "2" } as AppData["city"], times: ["07:00", "21:00"] });
    const expected = { ...defaults, city: { id: "2" }, times: ["07:00", "21:00"] };
    expect(store.data).toEqual(expected);
    expect(storage.text).toBe(JSON.stringify(expected));
  });

  it.each<{ update: Partial<AppData>; changed: string[] }>([
    { update: { city: { ...defaults.city } }, changed: ["city"] },
    {
      update: { times: [...defaults.times], rawTime: defaults.rawTime },
      changed: ["times", "rawTime"],
    },
    { update: { rcrl: false, deviation: 15, language: "en_US" }, changed: [] },
    {
      update: { rcrl: true, deviation: 15, Skipversion: "1.2.0" },
      changed: ["rcrl", "Skipversion"],
    },
    { update: {}, changed: [] },
  ])("counts $update as changing $changed", ({ update, changed }) => {
    const store = new AppDataStore(defaults, memoryStorage());
    const heard: string[][] = [];
    store.subscribe((fields) => heard.push([...fields]));
    const before = store.getSnapshot().revisions;
    store.setData(update);
    const after = store.getSnapshot().revisions;
    expect(heard).toEqual(changed.length ? [changed] : []);
    expect((Object.keys(after) as (keyof AppData)[]).filter((f) => after[f] !== before[f])).toEqual(
      changed,
    );
  });

  it("keeps the new record in memory when storage cannot be written", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const store = new AppDataStore(defaults, {
      getItem: () => null,
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    });
    store.setData({ open: true });
    expect(store.data.open).toBe(true);
    expect(error).toHaveBeenCalledOnce();
  });
});
