import { act, render, waitFor } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostFailure, installFakeBridge, type FakeBridge } from "../host/fake-bridge";
import en from "../locales/en-US";
import ja from "../locales/ja-JP";
import type { LocaleTable } from "../locales/types";
import { AppDataStore, buildDefaultAppData } from "./settings-store";
import { trayCaptions, useTrayCaptions } from "./tray-captions";

describe("trayCaptions", () => {
  it.each([
    [en, false, "Switch to dark", "Dusklight - App \nTime: 06:15 - 17:45"],
    [en, true, "Switch to light", "Dusklight - App \nTime: 06:15 - 17:45"],
    [ja, false, "に切り替えるダーク", "Dusklight - App \n时间: 06:15 - 17:45"],
    [ja, true, "に切り替えるライト", "Dusklight - App \n时间: 06:15 - 17:45"],
  ])("%#: dark %s", (locale, themeDack, switchCaption, tooltip) => {
    expect(trayCaptions(locale, ["06:15", "17:45"], themeDack)).toEqual({
      quit: locale.quit,
      show: locale.show,
      tooltip,
      switch: switchCaption,
    });
  });

  // The host refuses a caption that is not a text, so whatever the record holds where the range
  // belongs still makes a tooltip.
  it.each([
    [["", "18:00"], "Time:  - 18:00"],
    [["6:00"], "Time: 6:00 - "],
    [["6:00", "18:00", "20:00"], "Time: 6:00 - 18:00"],
    [[6, null], "Time:  - "],
    [null, "Time:  - "],
    ["6:00-18:00", "Time:  - "],
  ])("range %j", (times, line) => {
    expect(trayCaptions(en, times, false).tooltip).toBe(`Dusklight - App \n${line}`);
  });
});

describe("useTrayCaptions", () => {
  const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false });
  let fake: FakeBridge;
  let store: AppDataStore;

  beforeEach(() => {
    fake = installFakeBridge();
    fake.respond("update_tray_menu_item_title", () => null);
    store = new AppDataStore(defaults, { getItem: () => null, setItem: () => {} });
  });
  afterEach(() => {
    fake.uninstall();
    vi.restoreAllMocks();
  });

  function Captions(props: { locale: LocaleTable | undefined; themeDack: boolean }) {
    const { data, revisions } = useSyncExternalStore(store.subscribe, store.getSnapshot);
    useTrayCaptions(props.locale, data.times, revisions.times, props.themeDack);
    return null;
  }

  const sent = () =>
    fake.calls
      .filter((call) => call.cmd === "update_tray_menu_item_title")
      .map((call) => call.args);

  it("sends once a table is loaded and at once on each change of table, range or mode", () => {
    const view = render(<Captions locale={undefined} themeDack={false} />);
    expect(sent()).toEqual([]);

    view.rerender(<Captions locale={en} themeDack={false} />);
    expect(sent()).toEqual([
      {
        quit: "Quit",
        show: "Show",
        tooltip: "Dusklight - App \nTime: 6:00 - 18:00",
        switch: "Switch to dark",
      },
    ]);

    act(() => store.setData({ times: ["06:15", "17:45"] }));
    expect(sent().at(-1)).toMatchObject({ tooltip: "Dusklight - App \nTime: 06:15 - 17:45" });
    // A range stored again counts as a change even with the same entries.
    act(() => store.setData({ times: ["06:15", "17:45"] }));
    expect(sent()).toHaveLength(3);

    view.rerender(<Captions locale={en} themeDack={true} />);
    expect(sent().at(-1)).toMatchObject({ switch: "Switch to light" });
    view.rerender(<Captions locale={ja} themeDack={true} />);
    expect(sent().at(-1)).toMatchObject({ quit: "終了", switch: "に切り替えるライト" });

    // Nothing that it depends on changed: nothing is sent.
    act(() => store.setData({ StartShow: false }));
    view.rerender(<Captions locale={ja} themeDack={true} />);
    expect(sent()).toHaveLength(5);
  });

  it("a refused update goes to the console", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.respond("update_tray_menu_item_title", () => {
      throw new HostFailure("command update_tray_menu_item_title: missing argument");
    });
    render(<Captions locale={en} themeDack={false} />);
    await waitFor(() => expect(errors).toHaveBeenCalledTimes(1));
    expect(errors.mock.calls[0]?.[0]).toBe("Failed to update the tray menu:");
  });
});
