import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import ConfigProvider from "antd/es/config-provider";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, HostFailure, type FakeBridge } from "../../host/fake-bridge";
import enUS from "../../locales/en-US";
import type { LocaleTable } from "../../locales/types";
import { buildThemeConfig } from "../appearance/theme-config";
import { TitleBar } from "./TitleBar";

const table = (Title: string): LocaleTable => ({ ...enUS, Title });

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  document.title = "placeholder";
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  bridge.uninstall();
});

const callsOf = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd);
const titlesSent = () => callsOf("window:set_title").map((c) => c.args?.value);

/** Stands in for the root view: owns the busy flag, clears it when the dark flag changes. */
function Harness({ themeDack, locale }: { themeDack: boolean; locale?: LocaleTable }) {
  const [spinning, setSpinning] = useState(false);
  const [seenDack, setSeenDack] = useState(themeDack);
  if (seenDack !== themeDack) {
    setSeenDack(themeDack);
    setSpinning(false);
  }
  return (
    <ConfigProvider theme={buildThemeConfig(themeDack, "Mica", true)}>
      <TitleBar
        locale={locale ?? table("Dusklight")}
        themeDack={themeDack}
        spinning={spinning}
        setSpinning={setSpinning}
      />
    </ConfigProvider>
  );
}

describe("title upkeep", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  // MutationObserver records arrive in a microtask.
  const flush = () => act(async () => {});

  it("sets the document title at once and the host title once per burst, with the last title", async () => {
    const view = render(<Harness themeDack={false} locale={table("First")} />);
    expect(document.title).toBe("First");
    await act(() => vi.advanceTimersByTimeAsync(600));
    view.rerender(<Harness themeDack={false} locale={table("Second")} />);
    await flush();
    expect(document.title).toBe("Second");
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(titlesSent()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(titlesSent()).toEqual(["Second"]);

    // A title set by anyone else is passed on too.
    document.title = "Elsewhere";
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(titlesSent()).toEqual(["Second", "Elsewhere"]);
  });

  it("hands the current title over on each mount and drops a pending call on unmount", async () => {
    // Before any table has loaded the document keeps its title, and that is what the host gets.
    const first = render(
      <TitleBar locale={undefined} themeDack spinning={false} setSpinning={() => {}} />,
    );
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(document.title).toBe("placeholder");
    expect(titlesSent()).toEqual(["placeholder"]);

    first.rerender(
      <TitleBar locale={table("Later")} themeDack spinning={false} setSpinning={() => {}} />,
    );
    await flush();
    first.unmount();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(titlesSent()).toEqual(["placeholder"]);

    // Built again (the page became visible): the title is handed over once more.
    render(<TitleBar locale={table("Later")} themeDack spinning={false} setSpinning={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(titlesSent()).toEqual(["placeholder", "Later"]);
  });

  it("writes a refused title call to the console and keeps passing changes on", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.respond("window:set_title", () => {
      throw new HostFailure("no window labelled main");
    });
    const view = render(<Harness themeDack={false} locale={table("First")} />);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(error).toHaveBeenCalledWith(
      "setting the window title failed:",
      expect.objectContaining({ message: "no window labelled main" }),
    );
    view.rerender(<Harness themeDack={false} locale={table("Second")} />);
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(titlesSent()).toEqual(["First", "Second"]);
    expect(screen.getByText("Second")).toBeTruthy();
  });
});

describe("mode control", () => {
  // The segments are found by the names a screen reader reads: Moon is "Dark", Sun is "Light".
  const segment = (name: "Dark" | "Light") =>
    screen.getByRole("radio", { name }).closest("label") as HTMLLabelElement;
  const isSelected = (name: "Dark" | "Light") =>
    segment(name).classList.contains("ant-segmented-item-selected");
  // Busy, the control says it is disabled but stays focusable.
  const isDisabled = () =>
    document.querySelector(".ant-segmented")?.getAttribute("aria-disabled") === "true";

  it("asks for light from dark, stays on Moon and disabled until the mode changes", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    bridge.respond("set_system_theme", () => null);
    const view = render(<Harness themeDack />);
    expect(isSelected("Dark")).toBe(true);

    await userEvent.click(segment("Light"));
    expect(callsOf("set_system_theme").map((c) => c.args)).toEqual([{ isLight: true }]);
    await vi.waitFor(() => expect(log).toHaveBeenCalledWith("主题切换到:", true));
    expect(isSelected("Dark")).toBe(true);
    expect(isDisabled()).toBe(true);

    view.rerender(<Harness themeDack={false} />);
    expect(isSelected("Light")).toBe(true);
    expect(isDisabled()).toBe(false);

    // From light the other segment asks for dark; the selected one asks nothing.
    await userEvent.click(segment("Light"));
    await userEvent.click(segment("Dark"));
    expect(callsOf("set_system_theme").map((c) => c.args)).toEqual([
      { isLight: true },
      { isLight: false },
    ]);
  });

  it("keeps the keyboard focus while busy, ignores keys meanwhile, then focuses the chosen segment", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    bridge.respond("set_system_theme", () => null);
    const view = render(<Harness themeDack />);
    const dark = screen.getByRole("radio", { name: "Dark" });
    dark.focus();
    await userEvent.keyboard("{ArrowRight}");
    await vi.waitFor(() => expect(isDisabled()).toBe(true));
    // The arrow may have moved the focus to the other segment; it stays in the control.
    const focused = document.activeElement as HTMLInputElement;
    expect(focused.closest(".ant-segmented")).not.toBeNull();
    expect(focused.disabled).toBe(false);
    expect(focused.getAttribute("aria-disabled")).toBe("true");
    await userEvent.keyboard("{ArrowRight}");
    expect(callsOf("set_system_theme")).toHaveLength(1);

    view.rerender(<Harness themeDack={false} />);
    await vi.waitFor(() =>
      expect(document.activeElement).toBe(screen.getByRole("radio", { name: "Light" })),
    );
    expect(dark.hasAttribute("aria-disabled")).toBe(false);
  });

  it("clears the busy flag and keeps the mode when the switch fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.respond("set_system_theme", () => {
      throw new HostFailure("dconf: permission denied");
    });
    render(<Harness themeDack={false} />);
    await userEvent.click(segment("Dark"));
    await vi.waitFor(() => expect(isDisabled()).toBe(false));
    expect(error).toHaveBeenCalledWith(
      "Error changing theme:",
      expect.objectContaining({ message: "dconf: permission denied" }),
    );
    expect(isSelected("Light")).toBe(true);
  });
});

describe("window buttons and the strip", () => {
  it("minimizes and closes the window, leaving no button focused", async () => {
    render(<Harness themeDack />);
    const minimize = screen.getByRole("button", { name: "Minimize" });
    await userEvent.click(minimize);
    expect(document.activeElement).not.toBe(minimize);
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    const windowCalls = bridge.calls.filter((c) =>
      ["window:minimize", "window:close"].includes(c.cmd),
    );
    expect(windowCalls.map((c) => [c.cmd, c.args])).toEqual([
      ["window:minimize", { label: "main" }],
      ["window:close", { label: "main" }],
    ]);
  });

  it("marks the strip itself as the drag handle and paints it from the theme", () => {
    const { container } = render(<Harness themeDack />);
    const strip = container.querySelector(".drag-region") as HTMLElement;
    expect(strip.hasAttribute("data-dusklight-drag-region")).toBe(true);
    // Only the strip: the controls inside it must stay clickable.
    expect(container.querySelectorAll("[data-dusklight-drag-region]")).toHaveLength(1);
    expect(strip.style.background).toBe("rgba(34, 34, 34, 0.5)"); // #22222280
    expect(strip.style.borderBottomColor).toBe("rgba(135, 135, 135, 0.59)"); // #87878796
    expect(strip.querySelector(".logo")).not.toBeNull();
  });
});
