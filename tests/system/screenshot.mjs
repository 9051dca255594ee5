// Pictures of the real settings window, for a person to look at: light and dark, in English and
// in Japanese, each as the whole Xvfb screen through the compositor, as a user sees the window
// over the desktop.
//
//   scripts/with-session.sh node tests/system/screenshot.mjs [OUT_DIR]   (default /tmp/dusklight-shots)

import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { gsettingsSet, launch, sleep, waitFor } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/dusklight-shots";
mkdirSync(out, { recursive: true });

const app = await launch();
try {
  for (const language of ["en_US", "ja_JP"]) {
    await app.restartPageWith({ language, StartShow: true, rcrl: language === "ja_JP" });
    await app.show();
    for (const mode of ["light", "dark"]) {
      await gsettingsSet("color-scheme", mode === "light" ? "default" : "prefer-dark");
      await waitFor(`the page to draw ${mode}`, () =>
        app.call(
          (m) =>
            document.querySelector(".drag-region") !== null &&
            window.matchMedia("(prefers-color-scheme: light)").matches === (m === "light"),
          mode,
        ),
      );
      // Let the page recolour and the compositor catch up before the screen is read.
      await sleep(800);
      const file = join(out, `${language}-${mode}.png`);
      await promisify(execFile)("import", ["-window", "root", file], { timeout: 10_000 });
      console.log(file);
    }
  }
} finally {
  await app.close();
}
