// The embedded page as the webview gets it: served from the program's own scheme, its bundle and
// locale chunk running, web storage working, and the log the host writes meanwhile.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { gsettingsSet, launch, logFiles, waitFor, waitForStored } from "./harness.mjs";

// Eight hours east of UTC, so a log written in local time instead of UTC would show it.
const TZ = "Asia/Shanghai";

describe("the embedded page", { timeout: 60_000 }, () => {
  let app;
  before(async () => {
    await gsettingsSet("color-scheme", "default");
    app = await launch({ env: { TZ }, hidden: true });
  });
  after(() => app?.close());

  test("is served from the dusklight scheme and its scripts ran", async () => {
    // The document's language is the table's, once the table has loaded.
    await waitFor("the document's language", () =>
      app.call(() => document.documentElement.lang === "en-US"),
    );
    const page = await app.call(() => ({
      href: location.href,
      root: document.getElementById("root") !== null,
      lang: document.documentElement.lang,
      os: window.__DUSKLIGHT__.os.platform,
    }));
    assert.deepEqual(page, {
      href: "dusklight://localhost/index.html",
      root: true,
      lang: "en-US",
      os: "linux",
    });
    // The texts come from the language's own chunk, loaded by a dynamic import.
    await app.show();
    await waitFor("the first row's label", () =>
      app.call(
        () =>
          document.querySelector('[data-row="open"]')?.firstElementChild?.textContent === "Enable",
      ),
    );
    assert.equal(await app.call(() => document.title), "Dusklight");
  });

  test("answers unknown and escaping paths with the page, never a file from disk", async () => {
    const index = await app.call(() => fetch("/index.html").then((r) => r.text()));
    assert.match(index, /^<!doctype html>/i);
    for (const path of [
      "/no/such/path.js",
      "/../../etc/passwd",
      "/..%2F..%2Fetc%2Fpasswd",
      "/%2Fetc%2Fpasswd",
    ]) {
      const got = await app.call(
        (p) =>
          fetch(p).then(async (r) => ({
            status: r.status,
            type: r.headers.get("content-type"),
            body: await r.text(),
          })),
        path,
      );
      assert.equal(got.status, 200, path);
      assert.match(got.type ?? "", /^text\/html/, path);
      assert.equal(got.body, index, path);
    }
  });

  test("writes the same UTC-stamped lines to both log files", async () => {
    // A missed asset is logged by the page server: a line we can cause and then look for.
    const marker = `/system-test-${process.pid}-${Date.now()}.js`;
    const startedAt = Date.now();
    await app.call((p) => fetch(p).then((r) => r.status), marker);

    const read = (file) => {
      try {
        return readFileSync(file, "utf8");
      } catch {
        return "";
      }
    };
    await waitFor("the marker in both logs", () =>
      Object.values(logFiles).every((f) => read(f).includes(marker)),
    );
    const folderTarget = read(logFiles.folderTarget);
    assert.equal(read(logFiles.perUser), folderTarget);

    const lines = folderTarget.split("\n").filter(Boolean);
    const format =
      /^\[(\d{4}-\d{2}-\d{2})\]\[(\d{2}:\d{2}:\d{2})\]\[[^\]\n]+\]\[(TRACE|DEBUG|INFO|WARN|ERROR)\] /;
    for (const line of lines) assert.match(line, format);

    const [, day, time] = lines.find((line) => line.includes(marker)).match(format);
    const stamped = Date.parse(`${day}T${time}Z`);
    assert.ok(
      Math.abs(stamped - startedAt) < 60_000,
      `stamp ${day} ${time} is not UTC now (${new Date(startedAt).toISOString()})`,
    );
  });

  // Last: it restarts the program.
  test("keeps web storage under the data folder, across a restart", async () => {
    const value = `kept-${process.pid}-${Date.now()}`;
    assert.equal(
      await app.call(
        (v) => (localStorage.setItem("system-test", v), localStorage.getItem("system-test")),
        value,
      ),
      value,
    );

    await waitForStored(value);

    await app.close();
    app = await launch({ hidden: true });
    assert.equal(await app.call(() => localStorage.getItem("system-test")), value);
  });
});
