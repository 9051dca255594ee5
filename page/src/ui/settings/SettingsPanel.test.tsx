import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../host/fake-bridge";
import locale from "../../locales/en-US";
import ja from "../../locales/ja-JP";
import type { LocaleTable } from "../../locales/types";
import { buildDefaultAppData, type AppData } from "../../scheduling/settings-store";
import type { Toast } from "../toast";
import { deviationPrompt, SettingsPanel } from "./SettingsPanel";

const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: true });

interface Setup {
  data?: Partial<AppData>;
  locale?: LocaleTable | undefined;
  isWindows11?: boolean;
  sunBusy?: boolean;
}

/** The panel over a record that setData really changes, as the store does. */
function renderPanel(setup: Setup = {}) {
  const stores: Partial<AppData>[] = [];
  const toast: Toast & { texts: string[] } = {
    texts: [],
    error(text) {
      this.texts.push(text);
    },
  };
  let setRecord: (data: AppData) => void = () => {};
  function Harness() {
    const [data, setDataState] = useState<AppData>({ ...defaults, ...setup.data });
    const [autostartBusy, setAutostartBusy] = useState(false);
    setRecord = setDataState;
    return (
      <SettingsPanel
        data={data}
        setData={(update) => {
          stores.push(update);
          setDataState((current) => ({ ...current, ...update }));
        }}
        locale={"locale" in setup ? setup.locale : locale}
        toast={toast}
        isWindows11={setup.isWindows11 ?? true}
        Language={<button type="button">language menu</button>}
        cityRow={<input aria-label="city search" />}
        sunBusy={setup.sunBusy ?? false}
        autostartBusy={autostartBusy}
        setAutostartBusy={setAutostartBusy}
      />
    );
  }
  const view = render(<Harness />);
  return {
    ...view,
    stores,
    toast,
    /** Replaces the record from outside, as another part of the page would. */
    replace: (update: Partial<AppData>) =>
      act(() => setRecord({ ...defaults, ...setup.data, ...update })),
  };
}

function shownRows(container: HTMLElement): string[] {
  return [...container.querySelectorAll("[data-row]")].map((row) => row.getAttribute("data-row")!);
}

function rowOf(container: HTMLElement, key: string): HTMLElement {
  const row = container.querySelector<HTMLElement>(`[data-row="${key}"]`);
  if (!row) throw new Error(`row ${key} is not shown`);
  return row;
}

function pickerInputs(container: HTMLElement): HTMLInputElement[] {
  return [...rowOf(container, "dark").querySelectorAll("input")];
}

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => {
  fake.uninstall();
});

describe("rows", () => {
  it.each([
    {
      mode: "fixed range",
      rcrl: false,
      rows: ["open", "language", "rcrl", "dark", "winBgEffect", "Autostart", "StartShow"],
      labels: ["Enable", "Language", "Sunrise to Sunset", "Day Theme Time"],
    },
    {
      mode: "sun mode",
      rcrl: true,
      rows: [
        "open",
        "language",
        "rcrl",
        "city",
        "deviation",
        "winBgEffect",
        "Autostart",
        "StartShow",
      ],
      labels: ["Enable", "Language", "Sunrise to Sunset", "City", "Time Deviation"],
    },
  ])("in $mode shows $rows, a divider between each two", ({ rcrl, rows, labels }) => {
    const { container } = renderPanel({ data: { rcrl } });
    expect(shownRows(container)).toEqual(rows);
    expect(container.querySelectorAll(".ant-divider")).toHaveLength(rows.length - 1);
    labels.forEach((label, i) => expect(rowOf(container, rows[i]!).textContent).toContain(label));
    // A row that is not shown is not built: nothing of it is in the page.
    expect(screen.queryByLabelText("city search") !== null).toBe(rcrl);
  });

  it("shows no labels while no language table has loaded", () => {
    const { container } = renderPanel({ locale: undefined });
    expect(shownRows(container)).toHaveLength(7);
    expect(rowOf(container, "open").querySelector("span")!.textContent).toBe("");
    expect(rowOf(container, "winBgEffect").textContent).toBe("");
  });

  it.each([
    { row: "open", data: {}, store: { open: true } },
    { row: "open", data: { open: true }, store: { open: false } },
    { row: "rcrl", data: {}, store: { rcrl: true } },
    { row: "rcrl", data: { rcrl: true }, store: { rcrl: false } },
    { row: "StartShow", data: {}, store: { StartShow: false } },
  ])("the $row switch stores $store", async ({ row, data, store }) => {
    const { container, stores } = renderPanel({ data });
    await userEvent.click(rowOf(container, row).querySelector("button")!);
    expect(stores).toEqual([store]);
  });

  it("the sun-mode switch shows the sun refresh as busy and ignores presses, keeping the focus", async () => {
    const { container, stores } = renderPanel({ sunBusy: true });
    const button = rowOf(container, "rcrl").querySelector("button")!;
    expect(button.className).toContain("ant-switch-loading");
    expect(button.getAttribute("aria-disabled")).toBe("true");
    button.focus();
    await userEvent.keyboard(" ");
    expect(document.activeElement).toBe(button);
    expect(button.getAttribute("aria-checked")).toBe("false");
    expect(stores).toEqual([]);
  });

  it.each([
    { isWindows11: true, pick: "Acrylic", stores: [{ winBgEffect: "Acrylic" }] },
    { isWindows11: true, pick: "Default", stores: [{ winBgEffect: "Default" }] },
    { isWindows11: false, pick: "Mica", stores: [] },
    { isWindows11: false, pick: "Acrylic", stores: [] },
  ])("window material on Windows 11 $isWindows11: $pick stores $stores", async (c) => {
    const { stores } = renderPanel({ isWindows11: c.isWindows11, data: { winBgEffect: "Mica" } });
    const option = screen.getByRole("radio", { name: c.pick });
    expect(option).toHaveProperty("disabled", !c.isWindows11 && c.pick !== "Default");
    await userEvent.click(screen.getByText(c.pick));
    expect(stores).toEqual(c.stores);
  });
});

describe("deviation", () => {
  it("a slider moved to 0 stores 0 and shows it", () => {
    const { container, stores } = renderPanel({ data: { rcrl: true, deviation: 15 } });
    const handle = rowOf(container, "deviation").querySelector<HTMLElement>("[role=slider]")!;
    expect(handle.getAttribute("aria-valuenow")).toBe("15");
    fireEvent.keyDown(handle, { key: "Home", keyCode: 36, which: 36 });
    expect(stores).toEqual([{ deviation: 0 }]);
    expect(handle.getAttribute("aria-valuenow")).toBe("0");
  });

  it("each step of the slider is stored", () => {
    const { container, stores } = renderPanel({ data: { rcrl: true, deviation: 15 } });
    const handle = rowOf(container, "deviation").querySelector<HTMLElement>("[role=slider]")!;
    fireEvent.keyDown(handle, { key: "ArrowRight", keyCode: 39, which: 39 });
    fireEvent.keyDown(handle, { key: "ArrowRight", keyCode: 39, which: 39 });
    expect(stores).toEqual([{ deviation: 16 }, { deviation: 17 }]);
  });

  it.each([null, "15", undefined])("a stored %j shows 20 and stores nothing", (deviation) => {
    const { container, stores } = renderPanel({
      data: { rcrl: true, deviation: deviation as unknown as number },
    });
    const handle = rowOf(container, "deviation").querySelector<HTMLElement>("[role=slider]")!;
    expect(handle.getAttribute("aria-valuenow")).toBe("20");
    expect(stores).toEqual([]);
  });

  it.each([
    {
      rawTime: ["6:12", "17:48"],
      times: ["06:27", "17:33"],
      text: "Day Theme Time: 6:12 - 17:48Time Deviation: 06:27 - 17:33",
    },
    { rawTime: null, times: "06:00", text: "Day Theme Time: Time Deviation: " },
    {
      rawTime: ["6:12", "17:48", "x"],
      times: [],
      text: "Day Theme Time: 6:12 - 17:48Time Deviation: ",
    },
  ])("the question mark explains $rawTime and $times", ({ rawTime, times, text }) => {
    const data = { ...defaults, rawTime, times } as unknown as AppData;
    const { container } = render(<p>{deviationPrompt(data, locale)}</p>);
    expect(container.querySelectorAll("br")).toHaveLength(2);
    expect(container.textContent).toBe(
      `Adjust daylight time by numerical value (unit: minutes). Delays sunrise, advances sunset.${text}`,
    );
  });

  it("the prompt shows below the question mark on hover", async () => {
    const { container } = renderPanel({
      data: { rcrl: true, rawTime: ["6:12", "17:48"], times: ["06:27", "17:33"] },
    });
    await userEvent.hover(rowOf(container, "deviation").querySelector("button")!);
    const tip = await screen.findByRole("tooltip");
    expect(tip.textContent).toContain("Time Deviation: 06:27 - 17:33");
    expect(document.querySelector(".ant-tooltip-placement-bottom")).not.toBeNull();
  });
});

describe("time range", () => {
  it.each([
    { times: ["", "19:30"], shown: ["08:08", "19:30"] },
    { times: ["6:00", ""], shown: ["06:00", "18:08"] },
    { times: ["7:5", "25:00"], shown: ["07:05", "18:08"] },
    { times: null, shown: ["08:08", "18:08"] },
    { times: ["06:15"], shown: ["06:15", "18:08"] },
  ])("$times shows as $shown", ({ times, shown }) => {
    const { container, stores } = renderPanel({ data: { times: times as unknown as string[] } });
    expect(pickerInputs(container).map((input) => input.value)).toEqual(shown);
    expect(stores).toEqual([]);
  });

  it("keeps its own range while shown and starts from the stored one when shown again", () => {
    const { container, replace } = renderPanel({ data: { times: ["6:00", "18:00"] } });
    replace({ times: ["07:30", "19:00"] });
    expect(pickerInputs(container).map((input) => input.value)).toEqual(["06:00", "18:00"]);
    replace({ rcrl: true, times: ["07:30", "19:00"] });
    expect(shownRows(container)).not.toContain("dark");
    replace({ rcrl: false, times: ["07:30", "19:00"] });
    expect(pickerInputs(container).map((input) => input.value)).toEqual(["07:30", "19:00"]);
  });

  it.each([
    { typed: ["09:15", "20:40"], stored: ["09:15", "20:40"] },
    { typed: ["20:40", "09:15"], stored: ["09:15", "20:40"] },
  ])("typing $typed stores $stored", async ({ typed, stored }) => {
    const { container, stores } = renderPanel();
    const user = userEvent.setup();
    const [start, end] = pickerInputs(container);
    await user.click(start!);
    await user.clear(start!);
    await user.type(start!, `${typed[0]}{Enter}`);
    await user.clear(end!);
    await user.type(end!, `${typed[1]}{Enter}`);
    expect(stores).toEqual([{ times: stored }]);
  });

  it("speaks the page's language: its ends, placeholders and pop-up lists are named from the table", async () => {
    const { container } = renderPanel({ locale: ja });
    const [start, end] = pickerInputs(container);
    expect([start!.placeholder, end!.placeholder]).toEqual([ja.a11y.rangeStart, ja.a11y.rangeEnd]);
    expect([start!.labels?.[0]?.textContent, end!.labels?.[0]?.textContent]).toEqual([
      ja.a11y.rangeStart,
      ja.a11y.rangeEnd,
    ]);
    await userEvent.setup().click(start!);
    const popup = await waitFor(() => document.querySelector(".ant-picker-dropdown")!);
    const lists = [...popup.querySelectorAll("ul[aria-label]")].map((list) =>
      list.getAttribute("aria-label"),
    );
    expect(lists).toEqual([ja.a11y.hourSelect, ja.a11y.minuteSelect]);
    expect(popup.querySelector(".ant-picker-ok")?.textContent).toBe(ja.main.pickerOk);
  });

  it("clearing it stores two empty texts", () => {
    const { container, stores } = renderPanel();
    const clear = rowOf(container, "dark").querySelector<HTMLElement>(".ant-picker-clear")!;
    fireEvent.mouseDown(clear);
    fireEvent.click(clear);
    expect(stores).toEqual([{ times: ["", ""] }]);
  });
});

describe("start with Windows", () => {
  function autostartSwitch(container: HTMLElement) {
    return rowOf(container, "Autostart").querySelector("button")!;
  }

  it.each([true, false])("switched to %s: busy until the host answers, then stored", async (on) => {
    const { container, stores, toast } = renderPanel({ data: { Autostart: !on } });
    const button = autostartSwitch(container);
    await userEvent.click(button);
    const call = fake.calls.find((c) => c.cmd === (on ? "autostart:enable" : "autostart:disable"));
    expect(call).toBeDefined();
    expect(button.className).toContain("ant-switch-loading");
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(button);
    expect(stores).toEqual([]);

    // The answer settles inside act so that the lowered busy flag renders.
    await act(() => Promise.resolve(call!.resolve(null)));
    await waitFor(() => expect(button.className).not.toContain("ant-switch-loading"));
    expect(stores).toEqual([{ Autostart: on }]);
    expect(button.getAttribute("aria-checked")).toBe(String(on));
    expect(toast.texts).toEqual([]);
  });

  it.each([
    {
      failure: "a refusal",
      host: "access denied to the Run key",
      text: "access denied to the Run key",
    },
    { failure: "no host at all", host: null, text: "host bridge unavailable" },
  ])("$failure: the host's words in an error toast, nothing stored", async (c) => {
    const { container, stores, toast } = renderPanel({ data: { Autostart: false } });
    if (c.host === null) fake.uninstall();
    const button = autostartSwitch(container);
    await userEvent.click(button);
    if (c.host !== null) {
      const call = fake.calls.find((call) => call.cmd === "autostart:enable")!;
      expect(button.className).toContain("ant-switch-loading");
      await act(() => Promise.resolve(call.reject(c.host)));
    }
    await waitFor(() => expect(toast.texts).toEqual([c.text]));
    expect(button.className).not.toContain("ant-switch-loading");
    expect(button.hasAttribute("aria-disabled")).toBe(false);
    expect(button.getAttribute("aria-checked")).toBe("false");
    expect(stores).toEqual([]);
  });
});
