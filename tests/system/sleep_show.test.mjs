// The window of a page that sleeps: what the user changed just before closing the window
// outlives the page's sleep and a restart, and a show from the tray loads the page first and
// brings the window up once it is drawn. Driven through WebKitWebDriver, whose session follows the
// page into each new webview (the driver keeps the web engine's network process alive meanwhile).

import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { resolve } from "node:path";
import { after, before, describe, test } from "node:test";

import { engineProcesses, launch, logFiles, waitFor } from "./harness.mjs";
import { registeredItem, startPanel } from "./panel.mjs";

const webProcesses = (pid) => engineProcesses(pid, "WebKitWebProces");

const switchState = () => document.querySelector('[data-row="open"] [role="switch"]')?.ariaChecked;

describe("the window of a page that sleeps", { timeout: 240_000 }, () => {
  let panel, app, logStart;
  const logSince = () =>
    existsSync(logFiles.folderTarget)
      ? readFileSync(logFiles.folderTarget).subarray(logStart).toString()
      : "";
  before(async () => {
    panel = await startPanel();
    app = await launch({
      record: { open: false, rcrl: false, StartShow: true, language: "en_US" },
    });
    logStart = existsSync(logFiles.folderTarget) ? statSync(logFiles.folderTarget).size : 0;
  });
  after(async () => {
    await app?.close();
    await panel?.close();
  });

  test("a setting changed just before the window is closed outlives the sleep, and a show draws the window", async () => {
    await app.show();
    assert.equal(await app.call(switchState), "false");
    await app.call(() => document.querySelector('[data-row="open"] [role="switch"]').click());
    await app.invoke("window:close");
    await waitFor("the page to sleep", () => webProcesses(app.pid).length === 0, 100_000, 500);

    const service = await registeredItem(panel, app.pid);
    await panel.ask("call", { service, method: "Activate" });
    await waitFor(
      "the page to be woken and shown",
      async () => {
        if (!(await app.followPage().catch(() => false))) return false;
        return app.call(() => document.visibilityState === "visible").catch(() => false);
      },
      15_000,
      100,
    );
    // The window came up after the page had drawn, not on a timer that gave up on it.
    assert.match(logSince(), /waking the page \(show\)[^]*the page has drawn; the window comes up/);
    assert.doesNotMatch(logSince(), /was not drawn within/);
    assert.equal(await app.call(switchState), "true");
    const shot = await app.screenshot();
    const folder = process.env.DUSKLIGHT_SHOTS ?? resolve(tmpdir(), "dusklight-shots");
    mkdirSync(folder, { recursive: true });
    writeFileSync(resolve(folder, "woken-shown.png"), shot);
    assert.equal(shot.subarray(1, 4).toString(), "PNG");
  });

  test("and a restart", async () => {
    await app.close();
    app = await launch();
    assert.equal((await app.settings()).open, true);
  });
});
