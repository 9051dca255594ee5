import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../host/fake-bridge";
import { DailyTaskScheduler } from "./daily-task-scheduler";
import { AppDataStore, buildDefaultAppData, type AppData } from "./settings-store";
import { BUSY_LIMIT_MS, useThemeController } from "./use-theme-controller";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false });

let fake: FakeBridge;
let trace: string[];
let light: boolean;
/** While false, the query's answer changes but its change event is held back, as for a hidden page. */
let visible: boolean;
const mediaListeners = new Set<() => void>();
const cityRefresh = {
  openRc: () => trace.push("openRc"),
  citiInit: (id: string) => trace.push(`citiInit ${id}`),
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-10T12:00:00"));
  trace = [];
  light = false;
  visible = true;
  vi.stubGlobal("matchMedia", () => ({
    get matches() {
      return light;
    },
    addEventListener: (_: "change", listener: () => void) => mediaListeners.add(listener),
    removeEventListener: (_: "change", listener: () => void) => mediaListeners.delete(listener),
  }));
  vi.spyOn(console, "log").mockImplementation((line: unknown, ...rest: unknown[]) => {
    trace.push([line, ...rest].map((part) => String(part)).join(" "));
  });

  fake = installFakeBridge();
  const bridge = window.__DUSKLIGHT__!;
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (cmd, args) => {
    // The host's copy of the schedule takes no place in the order of the responses.
    if (cmd !== "remember_schedule")
      trace.push(args && "isLight" in args ? `${cmd} ${String(args.isLight)}` : cmd);
    return invoke(cmd, args);
  };
  fake.respond("autostart:is_enabled", () => true);
  fake.respond("set_system_theme", (args) => {
    light = args?.isLight === true;
    if (visible) queueMicrotask(() => mediaListeners.forEach((listener) => listener()));
    return null;
  });
});

afterEach(() => {
  DailyTaskScheduler.clearAllTasks();
  fake.uninstall();
  mediaListeners.clear();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** The view's busy setter, as the title bar holds it. */
const busySetter: { current: (busy: boolean) => void } = { current: () => {} };

function Flags({ store }: { store: AppDataStore }) {
  const { themeDack, spinning, setSpinning } = useThemeController(store, {
    toast: { error: (text) => trace.push(`toast ${text}`) },
    setVisible: () => {},
    cityRefresh,
  });
  useEffect(() => {
    busySetter.current = setSpinning;
  }, [setSpinning]);
  return <output data-dark={String(themeDack)} data-busy={String(spinning)} />;
}

async function start(stored: Partial<AppData>) {
  const storage = { text: JSON.stringify({ ...defaults, ...stored }) };
  const store = new AppDataStore(defaults, {
    getItem: () => storage.text,
    setItem: (_, value) => {
      const { times } = JSON.parse(value) as AppData;
      trace.push(`store times ${String(times)}`);
      storage.text = value;
    },
  });
  const container = document.createElement("div");
  const root: Root = createRoot(container);
  await act(async () => {
    root.render(<Flags store={store} />);
    await Promise.resolve();
  });
  const flags = () => {
    const output = container.querySelector("output")!;
    return { dark: output.dataset.dark, busy: output.dataset.busy };
  };
  return { store, root, flags };
}

it("runs the responses of a sun-mode start in their order, pass after pass", async () => {
  const { store, root } = await start({
    open: true,
    rcrl: true,
    city: { id: "101010100", name: "Beijing - Beijing" },
    times: ["07:00", "21:00"],
    rawTime: ["06:05", "19:40"],
  });

  expect(trace).toEqual([
    // Pass 1: 1 loads the texts, 4 shows the window (StartShow), 5 subscribes (then the
    // clock-change and colour-scheme subscriptions; the command-line switch's waits for the
    // start's evaluation), 7 derives, 8 refreshes, 9 asks for the material, 10 evaluates the
    // loaded range and asks about autostart, 11 arms the loaded range.
    expect.stringMatching(/^loadLocale .* en_US$/),
    "window:show",
    "event:listen",
    "event:listen",
    "event:listen",
    "store times 06:20,19:25",
    "openRc",
    "window:set_effects",
    "set_system_theme true",
    "autostart:is_enabled",
    "所有定时任务已清除",
    "Tasks added successfully 07:00,21:00",
    // Pass 2, on the derived range: 6 evaluates again, and finds the light moment that the start
    // applied already handled (the sun moved it, the schedule is the same); 11 re-arms.
    "所有定时任务已清除",
    "Tasks added successfully 06:20,19:25",
    // Later events: the command completes, the Autostart answer is stored, and the command-line
    // switch is listened to.
    ...trace.slice(14),
  ]);
  expect(trace.slice(14)).toEqual(
    expect.arrayContaining(["现在是日出后，日落前", "store times 06:20,19:25", "event:listen"]),
  );
  expect(store.data.Autostart).toBe(true);
  expect(DailyTaskScheduler.listTasks()).toEqual(["06:20", "19:25"]);
  act(() => root.unmount());
});

it("with the fixed range keeps the stored times and lowers spinning 100 ms after start", async () => {
  const { store, root, flags } = await start({
    open: true,
    times: ["07:00", "21:00"],
    rawTime: ["06:05", "19:40"],
  });
  light = true;
  expect(store.data.times).toEqual(["07:00", "21:00"]);
  expect(trace.filter((line) => line.startsWith("set_system_theme"))).toEqual([
    "set_system_theme true",
  ]);
  expect(flags()).toEqual({ dark: "false", busy: "false" });
  act(() => root.unmount());
});

it("re-evaluates and re-arms when open is turned on, and disarms when it is turned off", async () => {
  const { store, root, flags } = await start({ open: false, times: ["08:00", "18:00"] });
  expect(trace).not.toContain("set_system_theme true");
  expect(DailyTaskScheduler.listTasks()).toEqual([]);
  expect(flags().dark).toBe("true");

  await act(async () => {
    store.setData({ open: true });
    await Promise.resolve();
  });
  expect(trace).toContain("set_system_theme true");
  expect(flags().dark).toBe("false");
  expect(DailyTaskScheduler.listTasks()).toEqual(["08:00", "18:00"]);

  await act(async () => {
    store.setData({ open: false });
    await Promise.resolve();
  });
  expect(DailyTaskScheduler.listTasks()).toEqual([]);
  act(() => root.unmount());
});

it("re-evaluates on a range supplied again with the same entries", async () => {
  const { store, root } = await start({ open: true, times: ["13:00", "18:00"] });
  expect(trace).not.toContain("set_system_theme true");
  vi.setSystemTime(new Date("2026-03-10T14:00:00"));
  await act(async () => {
    store.setData({ times: ["13:00", "18:00"] });
    await Promise.resolve();
  });
  expect(trace).toContain("set_system_theme true");
  act(() => root.unmount());
});

it("follows its own switches while hidden, when the change event is held back", async () => {
  visible = false;
  const { root, flags } = await start({ open: false });
  await act(async () => vi.advanceTimersByTimeAsync(100));
  expect(flags()).toEqual({ dark: "true", busy: "false" });

  await act(async () => {
    fake.emit("switch", "switch");
    // A second choice before the first has gone through is ignored.
    fake.emit("switch", "switch");
    await vi.advanceTimersByTimeAsync(10);
  });
  expect(trace.filter((line) => line.startsWith("set_system_theme"))).toEqual([
    "set_system_theme true",
  ]);
  expect(flags()).toEqual({ dark: "false", busy: "false" });

  await act(async () => {
    fake.emit("switch", "switch");
    await vi.advanceTimersByTimeAsync(10);
  });
  expect(trace.filter((line) => line.startsWith("set_system_theme"))).toEqual([
    "set_system_theme true",
    "set_system_theme false",
  ]);
  expect(flags()).toEqual({ dark: "true", busy: "false" });
  act(() => root.unmount());
});

it("at the end removes its listeners and clears the tasks", async () => {
  const { root } = await start({ open: true, times: ["08:00", "18:00"] });
  expect(mediaListeners.size).toBe(1);
  expect(fake.listenerIds("switch")).toHaveLength(1);

  act(() => root.unmount());
  expect(mediaListeners.size).toBe(0);
  expect(DailyTaskScheduler.listTasks()).toEqual([]);
  await vi.waitFor(() => expect(fake.listenerIds("switch")).toEqual([]));
});

it("reads the mode again when the page comes back into view", async () => {
  const { root, flags } = await start({ open: false });
  expect(flags().dark).toBe("true");
  // Switched by another program while the page was hidden: no change event came.
  light = true;
  vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
  expect(flags().dark).toBe("false");
  act(() => root.unmount());
});

it("takes the host's word for the desktop's colour scheme while hidden", async () => {
  visible = false;
  const { root, flags } = await start({ open: false });
  expect(flags().dark).toBe("true");
  // Switched by another program, or our own switch whose change reached the engine late.
  light = true;
  act(() => {
    expect(fake.emit("colour-scheme-changed", { dark: false })).toBe(1);
  });
  expect(flags().dark).toBe("false");
  act(() => root.unmount());
});

it("a switch that changed nothing leaves the page usable after a few seconds", async () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  const { root, flags } = await start({ open: false });
  await act(async () => vi.advanceTimersByTimeAsync(100));
  // The title bar's switch raises the flag and waits for a colour-scheme change that never comes
  // (the host answered, but the desktop did not change).
  act(() => busySetter.current(true));
  await act(async () => vi.advanceTimersByTimeAsync(BUSY_LIMIT_MS - 1));
  expect(flags().busy).toBe("true");
  await act(async () => vi.advanceTimersByTimeAsync(1));
  expect(flags().busy).toBe("false");
  expect(warn).toHaveBeenCalledWith(expect.stringContaining("no colour-scheme change"));
  act(() => root.unmount());
});

it("gives the host a copy of the schedule as the tasks arm it, each time it changes", async () => {
  const copies = () =>
    fake.calls.filter((call) => call.cmd === "remember_schedule").map((call) => call.args);
  const { store, root } = await start({ open: false, times: ["08:00", "18:00"] });
  expect(copies()).toEqual([{ open: false, light: "", dark: "" }]);
  await act(async () => {
    store.setData({ open: true });
    await Promise.resolve();
  });
  // Supplied again with the same entries: the tasks are armed again, the copy stays as it was.
  await act(async () => {
    store.setData({ times: ["08:00", "18:00"] });
    await Promise.resolve();
  });
  // Sun mode on a day shorter than twice the deviation has no light moment.
  await act(async () => {
    store.setData({ rcrl: true, rawTime: ["09:00", "15:00"], deviation: 200 });
    await Promise.resolve();
  });
  expect(copies().slice(0, 2)).toEqual([
    { open: false, light: "", dark: "" },
    { open: true, light: "08:00", dark: "18:00" },
  ]);
  expect(copies().at(-1)).toEqual({ open: true, light: "", dark: "11:40" });
  act(() => root.unmount());
});

// The host holds a switch another launch asks for while the page starts until the page listens:
// the page listens only once its start has applied the due mode, so the user's switch comes
// after it and is not undone.
it("listens to another launch's switches only once the start has applied the due mode", async () => {
  let applied = () => {};
  fake.respond(
    "set_system_theme",
    () => new Promise<null>((resolve) => (applied = () => resolve(null))),
  );
  const { root } = await start({ open: true, times: ["07:00", "21:00"] });
  await act(async () => vi.advanceTimersByTimeAsync(100));
  expect(trace).toContain("set_system_theme true");
  expect(fake.emit("command-line-switch", { phase: "started" })).toBe(0);
  await act(async () => {
    applied();
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(fake.emit("command-line-switch", { phase: "started" })).toBe(1);
  act(() => root.unmount());
});

it("is busy while another launch's switch is made, then follows it like the tray's", async () => {
  const { root, flags } = await start({ open: false });
  await act(async () => vi.advanceTimersByTimeAsync(100));
  act(() => {
    expect(fake.emit("command-line-switch", { phase: "started" })).toBe(1);
  });
  expect(flags().busy).toBe("true");
  // The tray's switch waits its turn: the page is busy.
  act(() => {
    fake.emit("switch", "switch");
  });
  await act(async () => vi.advanceTimersByTimeAsync(20));
  expect(trace.filter((line) => line.startsWith("set_system_theme"))).toEqual([]);
  light = true;
  act(() => {
    fake.emit("command-line-switch", { phase: "done", dark: false });
  });
  expect(flags()).toEqual({ dark: "false", busy: "false" });

  vi.spyOn(console, "error").mockImplementation(() => {});
  act(() => {
    fake.emit("command-line-switch", { phase: "started" });
    fake.emit("command-line-switch", { phase: "failed", error: "Failed to open settings key" });
  });
  expect(flags()).toEqual({ dark: "false", busy: "false" });
  expect(trace).toContain("toast Failed to open settings key");
  act(() => root.unmount());
});
