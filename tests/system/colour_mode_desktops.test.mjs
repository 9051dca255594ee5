// The colour mode on each Linux desktop, against the settings back ends the desktops themselves
// read: GNOME's, Cinnamon's and MATE's GSettings schemas in the session's dconf, Xfce's xfconfd on
// the session bus (read back with xfconf-query), and KDE Plasma's colour-scheme tool (a stand-in
// on PATH: Plasma itself is far too large for the test machine). Then the real desktop portal
// reading what a switch wrote, and the page's colour-scheme query following the portal.

import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { gsettingsGet, gsettingsSet, killAll, launch, waitFor } from "./harness.mjs";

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

/** Peers on the session bus by name, for ending the services a test started. */
async function busPid(name) {
  try {
    const { stdout } = await run(
      "gdbus",
      [
        "call",
        "--session",
        "--dest",
        "org.freedesktop.DBus",
        "--object-path",
        "/org/freedesktop/DBus",
        "--method",
        "org.freedesktop.DBus.GetConnectionUnixProcessID",
        name,
      ],
      { timeout: 5000 },
    );
    return Number(/\d+/.exec(stdout)[0]);
  } catch {
    return undefined;
  }
}

async function stopServices(names) {
  const pids = (await Promise.all(names.map(busPid))).filter((pid) => pid !== undefined);
  await killAll(pids);
}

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
  // in use and its dark twin (MATE's Menta has none installed here: it stays, and only
  // color-scheme switches).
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
    { desktop: "MATE", theme: gsettings("org.mate.interface"), light: "Menta", dark: "Menta" },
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
