// KDE Plasma's colour schemes through Plasma's own tool, plasma-apply-colorscheme from Debian's
// plasma-workspace: it needs no Plasma shell, only the display and the session bus this suite
// runs in. The tool rewrites kdeglobals in the session's home and the program reads it back, as
// on a user's desktop. A scheme the user picked is kept while it has the brightness asked for,
// and comes back at the next switch to its brightness; the tool's own list says which scheme is
// in force.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { gsettingsGet, gsettingsSet, launch, logFiles, waitFor } from "./harness.mjs";

const run = promisify(execFile);
const home = process.env.HOME ?? "";
const dataHome = process.env.XDG_DATA_HOME ?? `${home}/.local/share`;
const configHome = process.env.XDG_CONFIG_HOME ?? `${home}/.config`;
const kdeglobals = join(configHome, "kdeglobals");
const userSchemes = join(dataHome, "color-schemes");
const record = { open: false, rcrl: false, language: "en_US" };
const tool = "plasma-apply-colorscheme";
// Where the program remembers the user's own schemes as its switches replace them.
const remembered = join(dataHome, "com.Dusklight.cn", "plasma-schemes");

/** The scheme in force, as Plasma's tool lists it. */
async function schemeInForce() {
  const { stdout } = await run(tool, ["--list-schemes"], { timeout: 20_000 });
  return /^ \* (\S+) \(current color scheme\)$/m.exec(stdout)?.[1];
}

/** Applies a scheme as the user would pick it in Plasma's settings. */
async function pick(scheme) {
  await run(tool, [scheme], { timeout: 20_000 });
  assert.equal(await schemeInForce(), scheme, `${scheme} picked`);
}

/** A scheme of the user's own: Breeze's colours under another name. */
function ownScheme(name, copyOf) {
  const text = readFileSync(`/usr/share/color-schemes/${copyOf}.colors`, "utf8")
    .replace(/^ColorScheme=.*$/m, `ColorScheme=${name}`)
    .replace(/^Name=.*$/m, `Name=${name}`);
  writeFileSync(join(userSchemes, `${name}.colors`), text);
}

describe("KDE Plasma's own colour-scheme tool", { timeout: 120_000 }, () => {
  let app;
  const switchTo = async (isLight) =>
    assert.deepEqual(await app.invoke("set_system_theme", { isLight }), { value: null });

  before(async () => {
    rmSync(kdeglobals, { force: true });
    mkdirSync(userSchemes, { recursive: true });
    ownScheme("MyDark", "BreezeDark");
    ownScheme("MyLight", "BreezeLight");
    // Dark by its colours only: nothing in the name says so.
    ownScheme("Midnight", "BreezeDark");
    app = await launch({ env: { XDG_CURRENT_DESKTOP: "KDE" }, record });
    // The page's first start ran on the record the suites before left, and may have switched to
    // dark by its schedule: a switch to light after it (switches run in the order asked), then
    // the home made fresh again.
    await switchTo(true);
    rmSync(kdeglobals, { force: true });
    rmSync(remembered, { force: true });
  });
  after(async () => {
    await app?.close();
    rmSync(kdeglobals, { force: true });
    rmSync(userSchemes, { recursive: true, force: true });
    await gsettingsSet("color-scheme", "default");
  });

  test("a fresh home switches to Breeze Dark and back", async () => {
    assert.equal(await schemeInForce(), "BreezeLight");
    await switchTo(false);
    assert.equal(await schemeInForce(), "BreezeDark");
    // The tool wrote the whole scheme, in groups GKeyFile cannot read.
    assert.match(readFileSync(kdeglobals, "utf8"), /^\[Colors:Header\]\[Inactive\]$/m);
    assert.equal(await gsettingsGet("color-scheme"), "prefer-dark");
    await switchTo(true);
    assert.equal(await schemeInForce(), "BreezeLight");
    assert.equal(await gsettingsGet("color-scheme"), "default");
  });

  for (const [scheme, isLight] of [
    ["MyDark", false],
    ["Midnight", false],
    ["MyLight", true],
    ["BreezeClassic", true],
  ]) {
    const mode = isLight ? "light" : "dark";
    test(`${scheme} in force is kept by a switch to ${mode}, and gives way to Breeze the other way`, async () => {
      rmSync(remembered, { force: true });
      await pick(scheme);
      const written = readFileSync(kdeglobals, "utf8");
      await switchTo(isLight);
      assert.equal(await schemeInForce(), scheme);
      assert.equal(readFileSync(kdeglobals, "utf8"), written, "kdeglobals untouched");
      await switchTo(!isLight);
      assert.equal(await schemeInForce(), isLight ? "BreezeDark" : "BreezeLight");
    });
  }

  test("the user's own schemes come back at every switch, through a restart", async () => {
    rmSync(remembered, { force: true });
    await pick("MyDark");
    await switchTo(true);
    assert.equal(await schemeInForce(), "BreezeLight");
    await switchTo(false);
    assert.equal(await schemeInForce(), "MyDark");
    await pick("MyLight");
    await switchTo(false);
    assert.equal(await schemeInForce(), "MyDark");
    await app.close();
    app = await launch({ env: { XDG_CURRENT_DESKTOP: "KDE" }, record });
    await switchTo(true);
    assert.equal(await schemeInForce(), "MyLight");
    await switchTo(false);
    assert.equal(await schemeInForce(), "MyDark");
  });
});

// With no Breeze schemes on the data path, the real tool says it cannot find the scheme and exits
// 0. The program's data path keeps this machine's settings schemas, so only the tool's part fails.
describe("a switch Plasma's tool could not make", { timeout: 60_000 }, () => {
  let app, data;
  before(async () => {
    data = mkdtempSync(join(tmpdir(), "dusklight-no-schemes-"));
    cpSync("/usr/share/glib-2.0/schemas", join(data, "glib-2.0", "schemas"), { recursive: true });
    rmSync(kdeglobals, { force: true });
    app = await launch({ env: { XDG_CURRENT_DESKTOP: "KDE", XDG_DATA_DIRS: data }, record });
  });
  after(async () => {
    await app?.close();
    rmSync(data, { recursive: true, force: true });
    rmSync(kdeglobals, { force: true });
    await gsettingsSet("color-scheme", "default");
  });

  test("is an error in the tool's words, in the answer and in the log files", async () => {
    const { error } = await app.invoke("set_system_theme", { isLight: false });
    const expected =
      "Error setting registry value 'ColorScheme': plasma-apply-colorscheme BreezeDark did not apply it " +
      '(kdeglobals names BreezeLight): Could not find theme "BreezeDark".';
    assert.ok(error?.startsWith(expected), error);
    for (const file of Object.values(logFiles)) {
      await waitFor(`the error in ${file}`, () => {
        try {
          return readFileSync(file, "utf8").includes(expected);
        } catch {
          return false;
        }
      });
    }
  });
});
