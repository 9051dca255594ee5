// One scheduled switch in the real program: a stored record with automatic switching on and a
// fixed range whose first moment is a few seconds ahead, the window hidden in the tray, and the
// desktop portal (with its GTK back end) leading the page's colour scheme, as on a GNOME desktop.
// At that moment the desktop turns light, and the tray offers "Switch to dark" within a second:
// the portal's change reaches the engine after the command's answer, and a hidden page hears of
// it only from the host. Then the tray's "switch" turns it dark again, which only happens if the
// page's idea of the mode in force followed the scheduled switch while it was hidden (the toggle
// goes to the opposite of that idea).

import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import {
  gsettingsGet,
  gsettingsSet,
  launch,
  portalServices,
  sleep,
  startPortal,
  stopServices,
  waitFor,
  waitForStored,
  windowStateFile,
} from "./harness.mjs";
import { registeredItem, rowId, startPanel } from "./panel.mjs";

const pad = (n) => String(n).padStart(2, "0");
const clock = (date) => `${pad(date.getHours())}:${pad(date.getMinutes())}`;

// Up to 48 s of waiting for the right second, two starts of the program and up to 20 s until the
// moment: more than the other suites need.
describe("a scheduled switch", { timeout: 120_000 }, () => {
  let app;
  let panel;
  let moment;
  before(async () => {
    await gsettingsSet("color-scheme", "prefer-dark");
    await startPortal();
    panel = await startPanel();
    // A first run of the program writes the record; the second reads it at start.
    const first = await launch({ hidden: true });
    // The moment is the next minute boundary; wait until it is 12 to 20 s away, so the test
    // neither races the start of the program nor waits most of a minute.
    while (60 - new Date().getSeconds() > 20 || 60 - new Date().getSeconds() < 12) {
      await sleep(250);
    }
    moment = new Date();
    moment.setSeconds(60, 0);
    const end = new Date(moment.getTime() + 2 * 3600_000);

    const record = JSON.stringify({
      open: true,
      rcrl: false,
      times: [clock(moment), clock(end)],
      StartShow: false,
    });
    await first.call((text) => localStorage.setItem("Data", text), record);
    await waitForStored(record, "the record in the storage folder");
    await first.close();
    // A window state saved while the window was shown (by an earlier suite) would show it again.
    rmSync(windowStateFile, { force: true });
    app = await launch({ env: { XDG_CURRENT_DESKTOP: "GNOME" } });
  });
  after(async () => {
    await app?.close();
    await panel?.close();
    await stopServices(portalServices);
  });

  test("turns the desktop light at its moment while hidden, and the tray's switch turns it back", async () => {
    assert.equal(await app.call(() => document.visibilityState), "hidden");
    assert.equal(await gsettingsGet("color-scheme"), "prefer-dark");

    const wait = moment.getTime() - Date.now();
    assert.ok(wait > 0, `the moment passed ${-wait} ms before the page was up`);
    await waitFor(
      "the scheduled switch to light",
      async () => (await gsettingsGet("color-scheme")) === "default",
      wait + 5000,
      100,
    );
    const service = await registeredItem(panel, app.pid);
    const switchCaption = async () =>
      (await panel.ask("layout", { service })).layout.children.find((row) =>
        String(row.props.label).startsWith("Switch to"),
      )?.props.label;
    await waitFor(
      'the tray to offer "Switch to dark"',
      async () => (await switchCaption()) === "Switch to dark",
      1000,
      100,
    );

    const { layout } = await panel.ask("layout", { service });
    await panel.ask("click", { service, id: rowId(layout, "Switch to dark") });
    await waitFor(
      "the switch back to dark",
      async () => (await gsettingsGet("color-scheme")) === "prefer-dark",
    );
    await waitFor(
      'the tray to offer "Switch to light"',
      async () => (await switchCaption()) === "Switch to light",
      1000,
      100,
    );
  });
});
