// Pictures of the real window in light and in dark mode, for a person to look at:
//
//   scripts/with-session.sh node tests/system/screenshot.mjs [OUT_DIR]   (default /tmp/dusklight-shots)
//
// Writes, for each mode, <mode>-page.png (the page as WebDriver captures it; the page is
// transparent, so its background comes out black) and <mode>-desktop.png (the whole Xvfb screen
// through the compositor, as a user would see the window over the desktop).

import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { launch, waitFor } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/dusklight-shots";
mkdirSync(out, { recursive: true });

const app = await launch();
try {
  await app.show();
  for (const mode of ["light", "dark"]) {
    await app.invoke("set_system_theme", { isLight: mode === "light" });
    await waitFor(`the page to show ${mode}`, () =>
      app.call((m) => document.querySelector(`[data-colour-scheme="${m}"]`) !== null, mode),
    );
    // Let the compositor catch up with the last frame before the screen is read.
    await new Promise((done) => setTimeout(done, 300));
    writeFileSync(join(out, `${mode}-page.png`), await app.screenshot());
    await promisify(execFile)("import", ["-window", "root", join(out, `${mode}-desktop.png`)], {
      timeout: 10_000,
    });
    console.log(`${mode}: ${join(out, `${mode}-page.png`)} ${join(out, `${mode}-desktop.png`)}`);
  }
} finally {
  await app.close();
}
