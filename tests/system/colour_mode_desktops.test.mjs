// The colour mode on each Linux desktop, against the settings back ends the desktops themselves
// read: GNOME's, Cinnamon's and MATE's GSettings schemas in the session's dconf, Xfce's xfconfd on
// the session bus (read back with xfconf-query), and KDE Plasma's colour-scheme tool (here a
// stand-in on PATH that notes the arguments it is given; Plasma's real tool is driven in
// plasma.test.mjs). Then the real desktop portal reading what a switch wrote, and the page's
// colour-scheme query following the portal.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { createInterface } from "node:readline";

import {
  gsettingsGet,
  gsettingsSet,
  killAll,
  launch,
  portalRead,
  portalServices,
  sleep,
  startPortal,
  stopServices,
  waitFor,
} from "./harness.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const home = process.env.HOME ?? "";
const dataHome = process.env.XDG_DATA_HOME ?? `${home}/.local/share`;
const configHome = process.env.XDG_CONFIG_HOME ?? `${home}/.config`;
// Switching off and the window closed at start, whatever an earlier suite stored.
const record = { open: false, rcrl: false, language: "en_US" };

const gsettings = (schema) => ({
  get: async () =>
    (await run("gsettings", ["get", schema, "gtk-theme"], { timeout: 5000 })).stdout
      .trim()
      .replace(/^'(.*)'$/, "$1"),
  set: (value) => run("gsettings", ["set", schema, "gtk-theme", value], { timeout: 5000 }),
});

const xfconfTheme = {
  get: async () =>
    (
      await run("xfconf-query", ["-c", "xsettings", "-p", "/Net/ThemeName"], { timeout: 5000 })
    ).stdout.trim(),
  set: (value) =>
    run(
      "xfconf-query",
      ["-c", "xsettings", "-p", "/Net/ThemeName", "-n", "-t", "string", "-s", value],
      {
        timeout: 5000,
      },
    ),
};

const kdeglobals = join(configHome, "kdeglobals");
const plasmaScheme = {
  get: async () => /^ColorScheme=(.*)$/m.exec(readFileSync(kdeglobals, "utf8"))?.[1],
  set: async (value) => writeFileSync(kdeglobals, `[General]\nColorScheme=${value}\n`),
};

// Theme folders as theme packages install them: the GTK 3 part is what makes one usable.
const themes = ["Mint-Y-Aqua", "Mint-Y-Dark-Aqua", "Greybird", "Greybird-dark"];

describe("the colour mode on each desktop", { timeout: 120_000 }, () => {
  let scratch;
  let plasmaCalls;
  let path;
  before(() => {
    for (const theme of themes) {
      mkdirSync(join(dataHome, "themes", theme, "gtk-3.0"), { recursive: true });
      writeFileSync(join(dataHome, "themes", theme, "gtk-3.0", "gtk.css"), "");
    }
    // Plasma's tool applies a scheme by rewriting kdeglobals; the stand-in does that and notes
    // the arguments it was given.
    scratch = mkdtempSync(join(tmpdir(), "dusklight-desktops-"));
    plasmaCalls = join(scratch, "plasma-calls");
    mkdirSync(join(scratch, "bin"));
    const tool = join(scratch, "bin", "plasma-apply-colorscheme");
    writeFileSync(
      tool,
      `#!/bin/sh\nprintf '%s\\n' "$*" >>"${plasmaCalls}"\n` +
        `printf '[General]\\nColorScheme=%s\\n' "$1" >"${kdeglobals}"\n`,
    );
    chmodSync(tool, 0o755);
    writeFileSync(plasmaCalls, "");
    path = `${join(scratch, "bin")}:${process.env.PATH}`;
  });
  after(async () => {
    for (const theme of themes)
      rmSync(join(dataHome, "themes", theme), { recursive: true, force: true });
    rmSync(kdeglobals, { force: true });
    rmSync(scratch, { recursive: true, force: true });
    await stopServices(["org.xfce.Xfconf"]);
    await gsettingsSet("color-scheme", "default");
  });

  // Each desktop: what it is called in XDG_CURRENT_DESKTOP, where it keeps its theme, the theme
  // in use and its dark twin (MATE's TraditionalOk has none: it stays, and only color-scheme
  // switches).
  const desktops = [
    {
      desktop: "GNOME",
      theme: gsettings("org.gnome.desktop.interface"),
      light: "Adwaita",
      dark: "Adwaita-dark",
    },
    {
      desktop: "X-Cinnamon",
      theme: gsettings("org.cinnamon.desktop.interface"),
      light: "Mint-Y-Aqua",
      dark: "Mint-Y-Dark-Aqua",
    },
    {
      desktop: "MATE",
      theme: gsettings("org.mate.interface"),
      light: "TraditionalOk",
      dark: "TraditionalOk",
    },
    { desktop: "XFCE", theme: xfconfTheme, light: "Greybird", dark: "Greybird-dark" },
    { desktop: "KDE", theme: plasmaScheme, light: "BreezeLight", dark: "BreezeDark" },
  ];

  for (const { desktop, theme, light, dark } of desktops) {
    test(`${desktop}: a switch to dark and back writes what the desktop reads`, async () => {
      await theme.set(light);
      await gsettingsSet("gtk-theme", "Adwaita");
      await gsettingsSet("color-scheme", "default");
      const app = await launch({ env: { XDG_CURRENT_DESKTOP: desktop, PATH: path }, record });
      try {
        const queryFollows = (isLight) =>
          waitFor(
            `the colour-scheme query to answer ${isLight ? "light" : "dark"}`,
            () =>
              app.call((l) => matchMedia("(prefers-color-scheme: light)").matches === l, isLight),
            3000,
          );
        for (const [isLight, wanted, scheme] of [
          [false, dark, "prefer-dark"],
          [true, light, "default"],
        ]) {
          assert.deepEqual(await app.invoke("set_system_theme", { isLight }), { value: null });
          assert.equal(await theme.get(), wanted, `the theme after ${isLight ? "light" : "dark"}`);
          // GNOME's key goes with every switch: the portal's GTK back end and GTK 4 read it.
          assert.equal(await gsettingsGet("color-scheme"), scheme);
          await queryFollows(isLight);
        }
        // Only GNOME's own theme key follows a GNOME switch.
        if (desktop !== "GNOME") assert.equal(await gsettingsGet("gtk-theme"), "Adwaita");
        if (desktop === "KDE")
          assert.equal(readFileSync(plasmaCalls, "utf8"), "BreezeDark\nBreezeLight\n");
        if (light === dark) {
          // A theme without a twin is said once, not at every switch.
          await app.invoke("set_system_theme", { isLight: false });
          const said = app
            .driverLog()
            .split("\n")
            .filter((line) => line.startsWith("No dark variant"));
          assert.deepEqual(said, [
            `No dark variant of the theme "${light}" is installed: org.mate.interface gtk-theme ` +
              "was left as it is, only color-scheme was switched",
          ]);
        }
      } finally {
        await app.close();
      }
    });
  }
});

describe("the desktop portal", { timeout: 60_000 }, () => {
  let app;
  before(async () => {
    await gsettingsSet("color-scheme", "default");
    await startPortal();
    app = await launch({ env: { XDG_CURRENT_DESKTOP: "GNOME" }, record });
  });
  after(async () => {
    await app?.close();
    await stopServices(portalServices);
  });

  test("reads 1 after a dark switch and 0 after a light one, and the page goes with it", async () => {
    for (const [isLight, scheme] of [
      [false, 1],
      [true, 0],
    ]) {
      assert.deepEqual(await app.invoke("set_system_theme", { isLight }), { value: null });
      await waitFor(
        `the portal to read ${scheme}`,
        async () => (await portalRead()) === scheme,
        5000,
      );
      await waitFor("the page to follow", () =>
        app.call((l) => matchMedia("(prefers-color-scheme: light)").matches === l, isLight),
      );
    }
  });
});

/** tests/system/fake_portal.py answering `value`; `set` sends it a new one. */
async function fakePortal(value) {
  const child = spawn("/usr/bin/python3", [join(here, "fake_portal.py"), String(value)], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async (what) => {
    const { value: line } = await Promise.race([
      lines.next(),
      sleep(5000).then(() => ({ value: `no answer (${what})` })),
    ]);
    return line;
  };
  assert.equal(await next("start"), "ready");
  return {
    set: async (v) => {
      child.stdin.write(`${v}\n`);
      assert.equal(await next(`set ${v}`), "ok");
    },
    stop: async () => {
      child.stdin.end();
      await killAll([child.pid], 3000);
    },
  };
}

describe("the page's colour scheme", { timeout: 60_000 }, () => {
  test("follows the portal where one runs, not our own key, and the key once it has gone", async () => {
    await gsettingsSet("color-scheme", "default");
    const app = await launch({ env: { XDG_CURRENT_DESKTOP: "KDE" }, record });
    let portal;
    try {
      const pageIs = (isLight, what) =>
        waitFor(what, () =>
          app.call((l) => matchMedia("(prefers-color-scheme: light)").matches === l, isLight),
        );
      await pageIs(true, "the page light, as the key says");
      // A portal that comes up later is taken up as it appears.
      portal = await fakePortal(1);
      await pageIs(false, "the page dark, as the portal says, while the key still says light");
      await portal.set(2);
      await pageIs(true, "the page light after the portal's change");
      // Whatever our key says meanwhile, the desktop's answer stands.
      await gsettingsSet("color-scheme", "prefer-dark");
      await sleep(700);
      await pageIs(true, "the page still light");
      await portal.stop();
      portal = undefined;
      await pageIs(false, "the page dark, as the key says, once the portal has gone");
    } finally {
      await portal?.stop();
      await app.close();
      await gsettingsSet("color-scheme", "default");
    }
  });
});
