import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostFailure, installFakeBridge, type FakeBridge } from "../../host/fake-bridge";
import { installGuards } from "./guards";
import { stripTerminalSequences, writeLogRecord, attachLogBridge } from "./log-bridge";
import {
  HIDE_DELAY_MS,
  followWindowVisibility,
  handleCloseApp,
  handleCloseRequests,
  showWebviewOnFocus,
} from "./window-life";

describe("the guards", () => {
  let remove: () => void;
  beforeEach(() => {
    remove = installGuards();
  });
  afterEach(() => remove());

  it.each([
    { key: "F5", ctrlKey: false, held: true },
    { key: "r", ctrlKey: true, held: true },
    { key: "R", ctrlKey: true, held: false },
    { key: "r", ctrlKey: false, held: false },
    { key: "F4", ctrlKey: false, held: false },
  ])("key $key with Ctrl $ctrlKey: held back $held", ({ key, ctrlKey, held }) => {
    const event = new KeyboardEvent("keydown", { key, ctrlKey, cancelable: true, bubbles: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(held);
  });

  it.each([
    { html: '<input id="t" type="text">', allowed: true },
    { html: '<INPUT id="t">', allowed: true },
    { html: '<input id="t" disabled>', allowed: false },
    { html: '<textarea id="t"></textarea>', allowed: false },
    { html: '<div id="t">text</div>', allowed: false },
  ])("context menu on $html: allowed $allowed", ({ html, allowed }) => {
    document.body.innerHTML = html;
    const event = new MouseEvent("contextmenu", { cancelable: true, bubbles: true });
    document.getElementById("t")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(!allowed);
  });
});

describe("the log bridge", () => {
  afterEach(() => vi.restoreAllMocks());

  it("strips colour and cursor sequences", () => {
    expect(stripTerminalSequences("\u001b[32mINFO\u001b[0m ready \u001b[2K\u009b1;31mx")).toBe(
      "INFO ready x",
    );
  });

  it("writes each level to its console method and drops unknown levels", () => {
    const spies = {
      log: vi.spyOn(console, "log").mockImplementation(() => {}),
      debug: vi.spyOn(console, "debug").mockImplementation(() => {}),
      info: vi.spyOn(console, "info").mockImplementation(() => {}),
      warn: vi.spyOn(console, "warn").mockImplementation(() => {}),
      error: vi.spyOn(console, "error").mockImplementation(() => {}),
    };
    [1, 2, 3, 4, 5, 0, -1, "3", 6].forEach((level) =>
      writeLogRecord({ level, message: `\u001b[1mm${String(level)}\u001b[0m` }),
    );
    expect(spies.log.mock.calls).toEqual([["m1"]]);
    expect(spies.debug.mock.calls).toEqual([["m2"]]);
    expect(spies.info.mock.calls).toEqual([["m3"]]);
    expect(spies.warn.mock.calls).toEqual([["m4"]]);
    expect(spies.error.mock.calls).toEqual([
      ["m5"],
      ["unknown log level 0"],
      ["unknown log level -1"],
      ["unknown log level 3"],
      ["unknown log level 6"],
    ]);
  });

  it("hears the host's log event", async () => {
    const fake = installFakeBridge();
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await attachLogBridge();
    fake.emit("log", { level: 3, message: "shell: ready" });
    expect(info).toHaveBeenCalledWith("shell: ready");
    fake.uninstall();
  });
});

describe("the window's life", () => {
  let fake: FakeBridge;
  const sent = () => fake.calls.filter((c) => !c.cmd.startsWith("event:")).map((c) => c.cmd);
  beforeEach(() => {
    vi.useFakeTimers();
    fake = installFakeBridge();
    for (const cmd of [
      "window:hide",
      "window:show",
      "window:destroy",
      "webview:webview_hide",
      "webview:webview_show",
      "window_state:save_window_state",
    ]) {
      fake.respond(cmd, () => null);
    }
  });
  afterEach(() => {
    fake.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("refuses a close request and hides to the tray 22 ms later, saving all of the state", async () => {
    handleCloseRequests();
    await vi.waitFor(() => expect(fake.listenerIds("window:close-requested")).toHaveLength(1));
    fake.emit("window:close-requested", null);
    await vi.advanceTimersByTimeAsync(HIDE_DELAY_MS - 1);
    expect(sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent()).toEqual([
      "window:hide",
      "webview:webview_hide",
      "window_state:save_window_state",
    ]);
    expect(fake.calls.at(-1)?.args).toEqual({ flags: 63 });
    expect(sent()).not.toContain("window:destroy");
  });

  it('on "close-app" hides, saves, then destroys the window, even when hiding fails', async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.respond("window:hide", () => {
      throw new HostFailure("no window labelled main");
    });
    handleCloseApp();
    await vi.waitFor(() => expect(fake.listenerIds("close-app")).toHaveLength(1));
    fake.emit("close-app", "quit");
    expect(log).toHaveBeenCalledWith("收到后端关闭指令，正在退出应用...");
    expect(sent()).toEqual([
      "window:hide",
      "webview:webview_hide",
      "window_state:save_window_state",
      "window:destroy",
    ]);
  });

  it.each([
    { visible: true, hideOtherwise: true, expected: ["webview:webview_show"] },
    { visible: false, hideOtherwise: true, expected: ["webview:webview_hide"] },
    { visible: false, hideOtherwise: false, expected: [] },
  ])(
    "window visible $visible: the webview follows ($expected)",
    async ({ visible, hideOtherwise, expected }) => {
      fake.respond("window:is_visible", () => visible);
      await followWindowVisibility(hideOtherwise);
      expect(sent().filter((cmd) => cmd !== "window:is_visible")).toEqual(expected);
    },
  );

  it("shows the webview when the window gains the focus while visible", async () => {
    fake.respond("window:is_visible", () => true);
    showWebviewOnFocus();
    await vi.waitFor(() => expect(fake.listenerIds("window:focus-changed")).toHaveLength(1));
    fake.emit("window:focus-changed", true);
    await vi.waitFor(() => expect(sent()).toContain("webview:webview_show"));
  });
});
