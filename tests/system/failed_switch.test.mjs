// A switch the desktop refuses, in the real program: on a GNOME session whose machine lacks GNOME's
// interface schema (the program's XDG_DATA_DIRS holds every schema of this machine but that one),
// every write of the colour mode fails. The page hears the host's error: the title bar's switch
// says why and leaves the window usable at once, and the tray's switch is carried out again at
// once, not ignored behind a busy flag waiting for a change that never comes.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { binary, launch, waitFor } from "./harness.mjs";
import { registeredItem, rowId, startPanel } from "./panel.mjs";

const REFUSED =
  "Error setting registry value 'color-scheme': Failed to open settings schema org.gnome.desktop.interface";

describe("a refused switch", { timeout: 90_000 }, () => {
  let app, panel, empty, service;
  // The program's refusals, as it writes them to standard error.
  const refusals = () => app.driverLog().split(REFUSED).length - 1;

  before(async () => {
    empty = mkdtempSync(join(tmpdir(), "dusklight-no-interface-"));
    const schemas = join(empty, "glib-2.0", "schemas");
    mkdirSync(schemas, { recursive: true });
    const system = "/usr/share/glib-2.0/schemas";
    for (const file of readdirSync(system)) {
      if (file.endsWith(".xml") && file !== "org.gnome.desktop.interface.gschema.xml")
        copyFileSync(join(system, file), join(schemas, file));
    }
    await promisify(execFile)("glib-compile-schemas", [schemas], { timeout: 20_000 });
    panel = await startPanel();
    app = await launch({
      env: { XDG_CURRENT_DESKTOP: "GNOME", XDG_DATA_DIRS: empty },
      record: { open: false, StartShow: true },
    });
    await app.show();
    service = await registeredItem(panel, app.pid);
  });
  after(async () => {
    await app?.close();
    await panel?.close();
    rmSync(empty, { recursive: true, force: true });
  });

  test("set_system_theme answers the store's error", async () => {
    const { error } = await app.invoke("set_system_theme", { isLight: false });
    assert.ok(error?.startsWith(REFUSED), error);
  });

  test("--dark to it ends with 1 and the store's words, once the switch was tried", async () => {
    const launched = await new Promise((done) =>
      execFile(binary, ["--dark"], { timeout: 20_000 }, (error, out, err) =>
        done({ code: error ? error.code : 0, out, err }),
      ),
    );
    assert.equal(launched.code, 1, launched.out);
    assert.equal(launched.out, "");
    assert.ok(launched.err.startsWith(`cannot switch: ${REFUSED}`), launched.err);
  });

  test("the title bar's switch says why and leaves the window usable; the tray's works at once", async () => {
    const before = refusals();
    await app.call(() => {
      const items = document.querySelectorAll(".drag-region .ant-segmented-item");
      const other = [...items].find((item) => !item.querySelector("input")?.checked);
      other.click();
    });
    await waitFor("the host's words in the window", () =>
      app.call(
        (text) =>
          [...document.querySelectorAll(".ant-message-error")].some((m) =>
            m.textContent.includes(text),
          ),
        "Error setting registry value",
      ),
    );
    await waitFor(
      "the window to take clicks again",
      () => app.call(() => document.querySelector(".ant-spin-spinning") === null),
      1000,
    );
    assert.equal(refusals(), before + 1);

    const { layout } = await panel.ask("layout", { service });
    const switchRow = layout.children.find((row) =>
      String(row.props.label).startsWith("Switch to"),
    );
    assert.ok(switchRow, JSON.stringify(layout));
    await panel.ask("click", { service, id: rowId(layout, switchRow.props.label) });
    await waitFor("the tray's switch to be tried", () => refusals() === before + 2, 3000);
  });
});
