// Pictures of the release-notes dialog in the real settings window, for a person to look at: the
// page finds 1.6.0 on the fake release list (tests/fakes/releases.mjs, scenario "update", whose
// notes mix Markdown with raw HTML and a javascript: link) and opens the dialog by itself. Light
// and dark, in English, each as the whole Xvfb screen through the compositor. Needs a test build,
// whose page asks the fake on localhost:8443.
//
//   scripts/with-session.sh node tests/system/screenshot-update.mjs [OUT_DIR]
//   (default /tmp/dusklight-shots)

import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";

import { readBuildSettings, startFakeReleases } from "../fakes/releases.mjs";
import { binary, gsettingsSet, launch, screenshot, sleep, waitFor } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/dusklight-shots";
mkdirSync(out, { recursive: true });

const settings = readBuildSettings(dirname(binary));
if (settings.apiHost !== "localhost:8443") {
  console.error(`${binary} does not ask the fake release list (a test build does)`);
  process.exit(2);
}
const fake = await startFakeReleases({ ...settings, scenario: "update", waitMs: 20_000 });
const app = await launch();
try {
  // Nothing skipped, so the dialog opens by itself; switching off, so the mode stays as set here.
  await app.restartPageWith({
    language: "en_US",
    StartShow: true,
    Skipversion: "",
    open: false,
    rcrl: false,
  });
  await app.show();
  for (const mode of ["light", "dark"]) {
    await gsettingsSet("color-scheme", mode === "light" ? "default" : "prefer-dark");
    await waitFor(
      `the dialog, ${mode}`,
      () =>
        app.call(
          (m) =>
            document.querySelector(".ant-modal .release-notes") !== null &&
            window.matchMedia("(prefers-color-scheme: light)").matches === (m === "light"),
          mode,
        ),
      15_000,
    );
    // Let the dialog's opening animation end and the compositor catch up.
    await sleep(1500);
    const file = join(out, `update-dialog-${mode}.png`);
    await screenshot(file);
    console.log(file);
  }
} finally {
  await app.close();
  await fake.close();
}
