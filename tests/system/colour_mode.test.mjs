// The colour mode end to end: the page asks the host, the host writes the desktop settings
// (dconf on a private bus), and the page's colour-scheme media query follows, also when someone
// else writes them.

import assert from "node:assert/strict";
import { after, before, beforeEach, describe, test } from "node:test";

import { gsettingsGet, gsettingsSet, launch, waitFor } from "./harness.mjs";

const desktop = async () => ({
  scheme: await gsettingsGet("color-scheme"),
  theme: await gsettingsGet("gtk-theme"),
});

describe("the colour mode", { timeout: 60_000 }, () => {
  let app;
  before(async () => {
    app = await launch({ hidden: true });
  });
  after(() => app?.close());

  const page = () =>
    app.call(() => ({
      light: matchMedia("(prefers-color-scheme: light)").matches,
      // The title bar's moon and sun control shows the mode the page believes in force: its
      // first segment is the moon.
      shown: [
        ...document.querySelectorAll(".drag-region .ant-segmented input[type=radio]"),
      ].findIndex((segment) => segment.checked),
      visibility: document.visibilityState,
    }));
  // The query's answer is current even in a hidden page; what the page shows is not: WebKit
  // fires the query's change events in its rendering update, which a hidden page never runs.
  const queryFollows = (light) =>
    waitFor(
      `the colour-scheme query to answer ${light ? "light" : "dark"}`,
      async () => (await page()).light === light,
      3000,
    );
  const displayFollows = (light) =>
    waitFor(
      `the page to show ${light ? "light" : "dark"}`,
      async () => (await page()).shown === (light ? 1 : 0),
      3000,
    );

  beforeEach(async () => {
    await gsettingsSet("gtk-theme", "Adwaita");
    await gsettingsSet("color-scheme", "default");
    await queryFollows(true);
  });

  // The window starts hidden and stays so until the "shown" test; the program spends most of
  // its life like that, in the tray.
  test("set_system_theme switches the desktop both ways and the hidden page follows", async () => {
    assert.equal((await page()).visibility, "hidden");
    assert.deepEqual(await app.invoke("set_system_theme", { isLight: false }), { value: null });
    assert.deepEqual(await desktop(), { scheme: "prefer-dark", theme: "Adwaita-dark" });
    await queryFollows(false);

    assert.deepEqual(await app.invoke("set_system_theme", { isLight: true }), { value: null });
    assert.deepEqual(await desktop(), { scheme: "default", theme: "Adwaita" });
    await queryFollows(true);
  });

  test("the page follows a change written by another program", async () => {
    assert.equal((await page()).visibility, "hidden");
    await gsettingsSet("color-scheme", "prefer-dark");
    await queryFollows(false);
    await gsettingsSet("color-scheme", "default");
    await queryFollows(true);
  });

  test("a shown window displays the mode set while hidden, then follows each switch", async () => {
    assert.deepEqual(await app.invoke("set_system_theme", { isLight: false }), { value: null });
    await queryFollows(false);
    await app.show();
    await displayFollows(false);

    assert.deepEqual(await app.invoke("set_system_theme", { isLight: true }), { value: null });
    await displayFollows(true);
    await gsettingsSet("color-scheme", "prefer-dark");
    await displayFollows(false);
  });

  test("bad calls are refused with their reason and change nothing", async () => {
    await gsettingsSet("color-scheme", "prefer-dark");
    await gsettingsSet("gtk-theme", "Adwaita-dark");
    const before = await desktop();

    const viaBridge = [
      ["no_such_command", {}, /^unknown command: no_such_command$/],
      ["set_system_theme", {}, /^command set_system_theme: missing argument isLight$/],
      [
        "set_system_theme",
        { isLight: "true" },
        /^command set_system_theme: argument isLight must be a boolean$/,
      ],
      ["set_system_theme", [true], /^command set_system_theme: arguments must be an object$/],
    ];
    for (const [cmd, args, reason] of viaBridge) {
      const got = await app.invoke(cmd, args);
      assert.match(
        got.error ?? `resolved ${JSON.stringify(got.value)}`,
        reason,
        `${cmd} ${JSON.stringify(args)}`,
      );
    }

    // Straight to the message handler, past the bridge's own JSON encoding.
    for (const [message, reason] of [
      ["{not json", /^malformed call: /],
      [{ cmd: "set_system_theme", args: { isLight: true } }, /^malformed call: .*JSON text/],
    ]) {
      const got = await app.call(
        (m) =>
          window.webkit.messageHandlers.dusklight.postMessage(m).then(
            (value) => ({ value }),
            (error) => ({ error: error instanceof Error ? error.message : String(error) }),
          ),
        message,
      );
      assert.match(
        got.error ?? `resolved ${JSON.stringify(got.value)}`,
        reason,
        JSON.stringify(message),
      );
    }

    assert.deepEqual(await desktop(), before);
    // The host is still there and answering.
    assert.deepEqual(await app.invoke("set_system_theme", { isLight: true }), { value: null });
    assert.deepEqual(await desktop(), { scheme: "default", theme: "Adwaita" });
  });
});
