// The update line and its dialog in the real program, against the fake release list on
// https://localhost:8443 (tests/fakes/releases.mjs): the page's own fetch from its own origin, the
// notes rendered by the real webview (where nothing in them may run), the skip stored in the web
// storage, and a check again each time the window is shown.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname } from "node:path";
import { after, before, describe, test } from "node:test";

import { RAN_FLAG, readBuildSettings, startFakeReleases } from "../fakes/releases.mjs";
import { binary, gsettingsSet, launch, waitFor } from "./harness.mjs";

// What the page shows: the line's text and button, and the dialog when one is open.
const readLine = (ranFlag) => {
  const line = document.querySelector(".update-line");
  const button = line?.querySelector("button");
  // A dialog on its way out counts as closed: on a loaded machine its animation takes seconds.
  const modal = [...document.querySelectorAll(".ant-modal")].find(
    (m) =>
      m.closest(".ant-modal-wrap")?.style.display !== "none" && !m.className.includes("-leave"),
  );
  const notes = modal?.querySelector(".release-notes");
  return {
    text: line?.firstElementChild?.textContent ?? null,
    button: button?.textContent ?? null,
    yellow: button?.className.includes("ant-btn-color-yellow") ?? false,
    loading: button?.className.includes("ant-btn-loading") ?? false,
    dialog: modal
      ? {
          title: modal.querySelector(".ant-modal-title")?.textContent,
          buttons: [...modal.querySelectorAll(".ant-modal-footer button")].map(
            (b) => b.textContent,
          ),
          selectable: (({ webkitUserSelect, userSelect }) => webkitUserSelect ?? userSelect)(
            getComputedStyle(notes),
          ),
          headings: [...notes.querySelectorAll("h2, h4")].map(
            (h) => `${h.tagName} ${h.textContent}`,
          ),
          items: [...notes.querySelectorAll("li")].map((li) => li.textContent),
          strong: [...notes.querySelectorAll("strong")].map((s) => s.textContent),
          links: [...notes.querySelectorAll("a")].map((a) => [
            a.textContent,
            a.getAttribute("href"),
          ]),
          elements: [...notes.querySelectorAll("script, img, b, iframe")].length,
          text: notes.textContent,
        }
      : null,
    ran: window[ranFlag] ?? null,
  };
};

describe("the update check", { timeout: 120_000 }, () => {
  let fake;
  let app;
  const line = () => app.call(readLine, RAN_FLAG);
  const openedUrls = () => {
    const file = process.env.OPENED_URLS_FILE;
    return file && existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
  };
  // Hides the window as closing it does, then shows it again: the line is built afresh and checks.
  const showAgain = async () => {
    await app.invoke("window:hide");
    await app.invoke("webview:webview_hide");
    await waitFor("the page to be hidden", () =>
      app.call(
        () => document.visibilityState === "hidden" && !document.querySelector(".update-line"),
      ),
    );
    await app.invoke("window:show");
    await app.invoke("webview:webview_show");
    await waitFor("the update line to be back", () =>
      app.call(() => document.querySelector(".update-line") !== null),
    );
  };
  // The page's own requests for the release list. Any other test build running on the machine
  // asks the same port, so the fake's log may hold more than this page sent.
  const countChecks = () =>
    app.call(() => {
      if (window.__releaseChecks === undefined) {
        window.__releaseChecks = 0;
        const pageFetch = window.fetch;
        window.fetch = function (url, init) {
          if (String(url).includes("/releases?")) window.__releaseChecks += 1;
          return pageFetch.call(this, url, init);
        };
      }
      return window.__releaseChecks;
    });
  const settled = () =>
    waitFor(
      "the check to end",
      async () => {
        const now = await line();
        return !now.loading && now.text !== "Checking for updates..." && now;
      },
      10_000,
    );

  before(async () => {
    const settings = readBuildSettings(dirname(binary));
    assert.equal(settings.apiHost, "localhost:8443", "the test build asks the fake's port");
    fake = await startFakeReleases({ ...settings, scenario: "update", waitMs: 5000 });
    await gsettingsSet("color-scheme", "default");
    app = await launch();
    // The system tests share one session: start from a shown window in English with nothing
    // skipped and switching off, whatever an earlier test left in the settings.
    fake.clear();
    await app.restartPageWith({
      StartShow: true,
      language: "en_US",
      Skipversion: "",
      open: false,
      rcrl: false,
    });
    await app.show();
  });
  after(async () => {
    await app?.close();
    await fake?.close();
  });

  test("a shown window reaches 'New version available' and opens the notes, where nothing runs", async () => {
    const shown = await waitFor("the dialog", async () => (await line()).dialog && line(), 15_000);
    assert.equal(shown.text, "New version available");
    assert.equal(shown.button, "View update");
    assert.equal(shown.yellow, true);
    const dialog = shown.dialog;
    assert.equal(dialog.title, "New version available:1.6.0");
    assert.deepEqual(dialog.buttons, ["Skip this update", "Update (Gitee)", "Update (GitHub)"]);
    assert.equal(dialog.selectable, "text");
    assert.deepEqual(dialog.headings, ["H4 Update Log :", "H2 What's new"]);
    assert.equal(dialog.items.length, 2);
    assert.deepEqual(dialog.strong, ["change of day", "Full Changelog"]);
    // Raw HTML is text; the javascript: link keeps its words and loses its target.
    assert.equal(dialog.elements, 0);
    assert.match(dialog.text, /<script>window\.__releaseNotesRan = "script"<\/script>/);
    assert.match(dialog.text, /<img src="x" onerror=/);
    assert.deepEqual(dialog.links[0], ["Run me", null]);
    // Give an inserted image time to fail and its handler to run, had there been one.
    await new Promise((done) => setTimeout(done, 1000));
    assert.equal((await line()).ran, null);

    // Plain GETs from the page's origin: no preflight, nothing added.
    assert.ok(fake.requests.length > 0);
    for (const r of fake.requests)
      assert.deepEqual([r.method, r.query, r.problem], ["GET", "per_page=100", null]);
    assert.match(fake.requests[0].origin ?? "", /^dusklight:/);
  });

  test("'Update (GitHub)' hands the release page to the browser and closes the dialog", async () => {
    await app.call(() =>
      [...document.querySelectorAll(".ant-modal-footer button")]
        .find((b) => b.textContent === "Update (GitHub)")
        .click(),
    );
    await waitFor("the dialog to close", async () => (await line()).dialog === null);
    if (process.env.OPENED_URLS_FILE) {
      await waitFor("the browser to be asked", () =>
        openedUrls().includes("https://github.com/dusklight/Dusklight/releases/tag/v1.6.0"),
      );
    }
    assert.equal((await app.settings())?.Skipversion ?? "", "");
  });

  test("'Skip this update' stores the version; the next show checks again and opens no dialog", async () => {
    await app.call(() => document.querySelector(".update-line button").click());
    await waitFor("the dialog", async () => (await line()).dialog !== null);
    await app.call(() =>
      [...document.querySelectorAll(".ant-modal-footer button")]
        .find((b) => b.textContent === "Skip this update")
        .click(),
    );
    await waitFor(
      "Skipversion to be stored",
      async () => (await app.settings())?.Skipversion === "1.6.0",
    );

    const checks = await countChecks();
    await showAgain();
    const again = await settled();
    assert.equal(await countChecks(), checks + 1, "the line checked again");
    assert.equal(again.text, "New version available");
    assert.equal(again.yellow, true);
    assert.equal(again.dialog, null);
    await app.call(() => document.querySelector(".update-line button").click());
    await waitFor("the dialog on request", async () => (await line()).dialog !== null);
    await app.call(() => document.querySelector(".ant-modal-close").click());
    await waitFor("the dialog to close", async () => (await line()).dialog === null);
  });

  test("a refusal or a bad answer reads as up to date; the console says why", async () => {
    await app.call(() => {
      window.__updateErrors = [];
      const original = console.error;
      console.error = (...args) => {
        window.__updateErrors.push(args.map(String).join(" "));
        original.apply(console, args);
      };
    });
    for (const [scenario, why] of [
      ["rate-limited", "GitHub API 请求失败: 403"],
      ["500", "GitHub API 请求失败: 500"],
      ["not-json", "SyntaxError"],
      ["object", "not a list"],
    ]) {
      fake.scenario = scenario;
      await showAgain();
      const failed = await settled();
      assert.deepEqual(
        [failed.text, failed.button, failed.yellow],
        ["Up to date", "Check for updates", false],
        scenario,
      );
      const errors = await app.call(() => window.__updateErrors.splice(0));
      assert.ok(
        errors.some((e) => e.startsWith("检测更新失败:") && e.includes(why)),
        `${scenario}: ${JSON.stringify(errors)}`,
      );
    }
    // The button checks again, and the update as the 100th release is found.
    fake.scenario = "last-of-100";
    await app.call(() => document.querySelector(".update-line button").click());
    const found = await settled();
    assert.equal(found.text, "New version available");
  });

  test("a slow answer keeps the line checking and deaf to clicks; a release without notes opens with its heading alone", async () => {
    // 1.6.0 is skipped by now: no dialog opens by itself, the button still offers it.
    fake.scenario = "slow";
    const checks = await countChecks();
    await showAgain();
    const waiting = await line();
    assert.deepEqual(
      [waiting.text, waiting.button, waiting.loading],
      ["Checking for updates...", "Updating...", true],
    );
    await app.call(() => document.querySelector(".update-line button").click());
    const found = await settled();
    assert.deepEqual(
      [found.text, found.yellow, found.dialog],
      ["New version available", true, null],
    );
    assert.equal(await countChecks(), checks + 1, "a click while checking asks nothing");

    fake.scenario = "null-body";
    await showAgain();
    assert.equal((await settled()).text, "New version available");
    await app.call(() => document.querySelector(".update-line button").click());
    const { dialog } = await waitFor("the dialog on request", async () => {
      const now = await line();
      return now.dialog && now;
    });
    assert.equal(dialog.title, "New version available:1.6.0");
    assert.deepEqual(dialog.headings, ["H4 Update Log :"]);
    assert.equal(dialog.text.trim(), "Update Log :");
    await app.call(() => document.querySelector(".ant-modal-close").click());
    await waitFor("the dialog to close", async () => (await line()).dialog === null);
  });
});
