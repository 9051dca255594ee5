// The page's half of its life beside the host: when it agrees to be ended, what it hands over,
// and how a page the host loaded again starts from that.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../../host";
import { installFakeBridge, type FakeBridge } from "../../host/fake-bridge";
import { DailyTaskScheduler } from "../../scheduling/daily-task-scheduler";
import { AppDataStore, buildDefaultAppData, type AppData } from "../../scheduling/settings-store";
import { Root } from "../Root";
import { readPageState, startPageLife, type PageLifeStart } from "./page-life";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false });

let fake: FakeBridge;
let light: boolean;
let visibility: DocumentVisibilityState;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2027-01-04T12:00:00"));
  light = true;
  visibility = "hidden";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  vi.stubGlobal("matchMedia", () => ({
    get matches() {
      return light;
    },
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
  for (const method of ["log", "warn", "error", "info"] as const) {
    vi.spyOn(console, method).mockImplementation(() => {});
  }
  fake = installFakeBridge();
  fake.respondToRest(() => null);
  fake.respond("autostart:is_enabled", () => false);
  fake.respond("window:is_visible", () => false);
  fake.respond("set_system_theme", (args) => {
    light = args?.isLight === true;
    return null;
  });
});

afterEach(() => {
  DailyTaskScheduler.clearAllTasks();
  fake.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const SESSION_START: PageLifeStart = { woken: false, reasons: [], state: null };

/** The root view on a stored record, as the page's start builds it. */
async function page(stored: Partial<AppData>, start: PageLifeStart = SESSION_START) {
  const storage = { text: JSON.stringify({ ...defaults, StartShow: false, ...stored }) };
  const store = new AppDataStore(defaults, {
    getItem: () => storage.text,
    setItem: (_, value) => {
      storage.text = value;
    },
  });
  const root = createRoot(document.createElement("div"));
  await act(async () => {
    root.render(<Root store={store} isWindows11={false} version="1.5.1" start={start} />);
    await Promise.resolve();
  });
  return { store, root };
}

/** Lets `ms` go by in small steps, each drawn as the page would be (act() holds updates back). */
async function pass(ms: number) {
  for (let left = ms; left > 0; left -= 100)
    await act(() => vi.advanceTimersByTimeAsync(Math.min(100, left)));
}

const calls = (cmd: string) => fake.calls.filter((call) => call.cmd === cmd);
const lastStatus = () => calls("page_status").at(-1)?.args;

describe("the host's ask to end the page", () => {
  it("is answered with the page's last words only when it has no work, its record is stored and no task is near", async () => {
    const { store, root } = await page({ open: true, times: ["07:00", "19:00"] });
    await pass(2000);
    expect(lastStatus()?.idle).toBe(true);
    const ask = async (ticket: number) => {
      act(() => {
        fake.emit("page-sleep", { ticket });
      });
      await act(() => vi.advanceTimersByTimeAsync(0));
      return calls("page_sleep").find((call) => call.args?.ticket === ticket)?.args;
    };

    // Shown: no.
    visibility = "visible";
    expect(await ask(1)).toBeUndefined();
    visibility = "hidden";
    // A record written just now may not be on disk yet: no.
    act(() => store.setData({ deviation: 16 }));
    expect(await ask(2)).toBeUndefined();
    // A call out to the host, not answered yet, is work: no.
    await pass(2000);
    fake.respond("window:title", () => new Promise(() => {}));
    void invoke("window:title");
    await pass(2000);
    expect(await ask(3)).toBeUndefined();
    act(() => root.unmount());
  });

  it("hands over what a page loaded again needs, and not just before a task fires", async () => {
    const { root } = await page({ open: true, times: ["07:00", "19:00"] });
    await pass(2000);
    act(() => {
      fake.emit("page-sleep", { ticket: 7 });
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    const words = calls("page_sleep").at(-1)?.args;
    expect(words?.ticket).toBe(7);
    // The next task is tonight's dark one.
    expect(words?.due).toBe(new Date("2027-01-04T19:00:00").getTime());
    const state = readPageState(words?.state as string);
    expect(state?.controller.lastSeen).toBe(Date.now());
    expect(state?.controller.armed).toEqual([
      { isLight: true, at: new Date("2027-01-05T07:00:00").getTime() },
      { isLight: false, at: new Date("2027-01-04T19:00:00").getTime() },
    ]);

    // Twenty seconds before it, the page stays.
    vi.setSystemTime(new Date("2027-01-04T18:59:40"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => {
      fake.emit("page-sleep", { ticket: 8 });
    });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(calls("page_sleep").find((call) => call.args?.ticket === 8)).toBeUndefined();
    act(() => root.unmount());
  });
});

describe("a page the host loaded again", () => {
  const handedOver = (armed: { isLight: boolean; at: number }[]) =>
    readPageState(
      JSON.stringify({
        controller: {
          handled: null,
          lastSeen: new Date("2027-01-04T06:00:00").getTime(),
          darkDaySaid: null,
          armed,
        },
        weather: "Sunny",
        toasts: [],
      }),
    );

  it("applies the moment its timers would have fired while it slept, and no start step", async () => {
    light = false;
    const state = handedOver([
      { isLight: true, at: new Date("2027-01-04T07:00:00").getTime() },
      { isLight: false, at: new Date("2027-01-04T19:00:00").getTime() },
    ]);
    const { root } = await page(
      { open: true, times: ["07:00", "19:00"], StartShow: true },
      { woken: true, reasons: ["crashed"], state },
    );
    await pass(1000);
    expect(calls("set_system_theme").map((call) => call.args?.isLight)).toEqual([true]);
    // Shown at the session's start only, and restored there too.
    expect(calls("window:show")).toEqual([]);
    act(() => root.unmount());
  });

  it("leaves a mode chosen by hand alone when nothing it armed came meanwhile", async () => {
    // Dark by hand after this morning's light moment; woken for tonight's.
    light = false;
    vi.setSystemTime(new Date("2027-01-04T18:59:40"));
    const state = handedOver([
      { isLight: true, at: new Date("2027-01-05T07:00:00").getTime() },
      { isLight: false, at: new Date("2027-01-04T19:00:00").getTime() },
    ]);
    const { root } = await page(
      { open: true, times: ["07:00", "19:00"] },
      { woken: true, reasons: ["moment"], state },
    );
    await pass(1000);
    expect(calls("set_system_theme")).toEqual([]);
    await pass(20_000);
    expect(calls("set_system_theme").map((call) => call.args?.isLight)).toEqual([false]);
    act(() => root.unmount());
  });

  it("woken to be shown, draws its view first and then tells the host", async () => {
    const { root } = await page(
      { open: false },
      { woken: true, reasons: ["show"], state: handedOver([]) },
    );
    await vi.waitFor(
      async () => {
        await act(() => vi.advanceTimersByTimeAsync(100));
        expect(calls("page_drawn")).toHaveLength(1);
      },
      { timeout: 10_000 },
    );
    act(() => root.unmount());
  });

  it("starts the session when the host cannot say", async () => {
    fake.respond("take_page_state", () => {
      throw new Error("no such command");
    });
    expect(await startPageLife()).toEqual(SESSION_START);
    fake.respond("take_page_state", () => ({
      woken: true,
      reasons: ["moment"],
      state: "{not json",
    }));
    expect(await startPageLife()).toEqual({ woken: true, reasons: ["moment"], state: null });
  });
});
