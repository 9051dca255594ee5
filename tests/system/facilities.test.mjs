// The shell's facilities as the page reaches them in the real program: its window and webview,
// the program information, the window-position store, start with the session, and the grants
// that decide what the page may call.

import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { release } from "node:os";
import { dirname, resolve } from "node:path";
import { after, before, describe, test } from "node:test";

import { readBuildSettings } from "../fakes/qweather.mjs";
import { binary, launch, waitFor } from "./harness.mjs";

// The weather service's hosts as this build knows them.
const weather = readBuildSettings(dirname(binary));
const configHome = process.env.XDG_CONFIG_HOME ?? `${process.env.HOME}/.config`;

describe("the shell's facilities", { timeout: 60_000 }, () => {
  let app;
  before(async () => {
    app = await launch({ hidden: true });
  });
  after(() => app?.close());

  const visibility = () => app.call(() => document.visibilityState);

  test("the window and its webview follow the page's requests", async () => {
    assert.deepEqual(await app.invoke("window:is_visible"), { value: false });
    assert.deepEqual(await app.invoke("window:show"), { value: null });
    assert.deepEqual(await app.invoke("window:is_visible"), { value: true });
    await waitFor("the document to be visible", async () => (await visibility()) === "visible");

    // Hiding the webview hides the page's document while the window stays.
    assert.deepEqual(await app.invoke("webview:webview_hide"), { value: null });
    await waitFor("the document to be hidden", async () => (await visibility()) === "hidden");
    assert.deepEqual(await app.invoke("window:is_visible"), { value: true });
    assert.deepEqual(await app.invoke("webview:webview_show"), { value: null });
    await waitFor(
      "the document to be visible again",
      async () => (await visibility()) === "visible",
    );

    assert.deepEqual(await app.invoke("window:set_title", { value: "Dusklight ☾" }), {
      value: null,
    });
    assert.deepEqual(await app.invoke("window:title"), { value: "Dusklight ☾" });
    assert.deepEqual(await app.invoke("window:is_maximizable"), { value: false });
    assert.deepEqual(await app.invoke("app:version"), { value: "1.5.1" });
    assert.deepEqual(await app.call(() => window.__DUSKLIGHT__.os), {
      platform: "linux",
      version: release(),
    });
  });

  test("a close request goes to the pages that listen, and the window is not destroyed", async () => {
    await app.call(() => {
      window.closeRequests = 0;
      const handler = window.__DUSKLIGHT__.transformCallback(() => {
        window.closeRequests += 1;
      });
      return window.__DUSKLIGHT__.invoke("event:listen", {
        event: "window:close-requested",
        handler,
      });
    });
    assert.deepEqual(await app.invoke("window:close"), { value: null });
    await waitFor("the page to hear the close request", () =>
      app.call(() => window.closeRequests === 1),
    );
    // The program's own page answers by hiding the window to the tray.
    await waitFor(
      "the window to be hidden",
      async () => (await app.invoke("window:is_visible")).value === false,
    );
    assert.deepEqual(await app.invoke("window:get_all_windows"), { value: ["main"] });
  });

  test("the window-position store writes its file and restores from it", async () => {
    assert.deepEqual(await app.invoke("window:show"), { value: null });
    assert.deepEqual(await app.invoke("window_state:save_window_state", { flags: 63 }), {
      value: null,
    });
    const file = resolve(configHome, "com.Dusklight.cn/.window-state.json");
    const saved = JSON.parse(readFileSync(file, "utf8"));
    assert.deepEqual(Object.keys(saved.main), [
      "width",
      "height",
      "x",
      "y",
      "prev_x",
      "prev_y",
      "maximized",
      "visible",
      "decorated",
      "fullscreen",
    ]);
    assert.equal(saved.main.visible, true);
    assert.equal(saved.main.decorated, false);
    assert.ok(saved.main.width >= 320 && saved.main.width <= 500, `width ${saved.main.width}`);

    assert.deepEqual(await app.invoke("window:hide"), { value: null });
    assert.deepEqual(await app.invoke("window_state:restore_state", { label: "main", flags: 63 }), {
      value: null,
    });
    assert.deepEqual(await app.invoke("window:is_visible"), { value: true });
    assert.deepEqual(await app.invoke("window_state:restore_state", { label: "x", flags: 63 }), {
      error: "window_state:restore_state: no window labelled x",
    });
  });

  test("start with the session is an autostart entry that runs this program", async () => {
    const entry = resolve(configHome, "autostart/Dusklight.desktop");
    assert.deepEqual(await app.invoke("autostart:enable"), { value: null });
    assert.match(readFileSync(entry, "utf8"), new RegExp(`^Exec=${binary}$`, "m"));
    assert.deepEqual(await app.invoke("autostart:is_enabled"), { value: true });
    assert.deepEqual(await app.invoke("autostart:disable"), { value: null });
    assert.equal(existsSync(entry), false);
    assert.deepEqual(await app.invoke("autostart:is_enabled"), { value: false });
  });

  test("the grants decide what the page reaches, and refused addresses get no connection", async () => {
    for (const refused of ["os:platform", "window:set_focus", "window:set_always_on_top"]) {
      assert.deepEqual(await app.invoke(refused), {
        error: `Command ${refused} not allowed by ACL`,
      });
    }
    assert.deepEqual(await app.invoke("tray:new"), { error: "tray:new is not supported" });

    // A listener on loopback counts connections: a refused fetch must not make one.
    let connections = 0;
    const server = createServer((socket) => {
      connections += 1;
      socket.destroy();
    });
    await new Promise((done) => server.listen(0, "127.0.0.1", done));
    const { port } = server.address();
    try {
      for (const url of [
        `https://127.0.0.1:${port}/`,
        `http://127.0.0.1:${port}/`,
        // Under the weather service's domain: plain HTTP, another port, the API host, the bare
        // domain.
        `http://${weather.geoHost}/v2/city/lookup`,
        `https://${weather.geoHost}:8443/v2/city/lookup`,
        `https://api.${weather.domain}/v7/weather/now`,
        `https://${weather.domain}/`,
      ]) {
        assert.deepEqual(await app.invoke("http:fetch", { method: "GET", url }), {
          error: `url not allowed on the configured scope: ${url}`,
        });
      }
      assert.deepEqual(await app.invoke("opener:open_url", { url: `file:///etc/passwd` }), {
        error: "url not allowed on the configured scope: file:///etc/passwd",
      });
      assert.equal(connections, 0);
    } finally {
      server.close();
    }
  });

  test("a link to another origin that would open a new window goes to the opener", async () => {
    // The shell's listener sits on the window; one added after it sees what it decided.
    const taken = await app.call(() => {
      const cases = [
        { href: "https://example.org/", target: "_blank" },
        { href: "mailto:someone@example.org", target: "_blank" },
        { href: "https://example.org/", target: "", ctrlKey: true },
        { href: "https://example.org/", target: "" },
        { href: "/index.html", target: "_blank" },
        { href: "javascript:void 0", target: "_blank" },
        { href: "https://example.org/", target: "_blank", altKey: true },
      ];
      return cases.map(({ href, target, ...keys }) => {
        const link = document.createElement("a");
        link.href = href;
        link.target = target;
        document.body.append(link);
        let prevented;
        const look = (event) => {
          prevented = event.defaultPrevented;
          event.preventDefault();
        };
        window.addEventListener("click", look);
        link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ...keys }));
        window.removeEventListener("click", look);
        link.remove();
        return prevented;
      });
    });
    assert.deepEqual(taken, [true, true, true, false, false, false, false]);
    // The shell's test session records what reaches "the default browser" (scripts/with-session.sh).
    await waitFor("the opener to hand over three addresses", () => {
      const opened = existsSync(process.env.OPENED_URLS_FILE)
        ? readFileSync(process.env.OPENED_URLS_FILE, "utf8").trim().split("\n")
        : [];
      return opened.length === 3 && opened;
    });
    assert.deepEqual(readFileSync(process.env.OPENED_URLS_FILE, "utf8").trim().split("\n").sort(), [
      "https://example.org/",
      "https://example.org/",
      "mailto:someone@example.org",
    ]);
  });
});
