// Pictures of the real settings window, for a person to look at: light and dark, in English and
// in Japanese, each as the whole Xvfb screen through the compositor, as a user sees the window
// over the desktop. Japanese is shown in sun mode: with a test build the city, its weather and
// the deviation row come from the fake weather service.
//
//   scripts/with-session.sh node tests/system/screenshot.mjs [OUT_DIR]   (default /tmp/dusklight-shots)

import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";

import { readBuildSettings, startFakeWeather } from "../fakes/qweather.mjs";
import { binary, gsettingsSet, launch, screenshot, sleep, waitFor } from "./harness.mjs";

const out = process.argv[2] ?? "/tmp/dusklight-shots";
mkdirSync(out, { recursive: true });

// A test build asks the fake weather service on loopback, so sun mode finds a city to show.
const weather = readBuildSettings(dirname(binary));
const fake =
  weather.domain === "localhost"
    ? await startFakeWeather({ ...weather, waitMs: 20_000 })
    : undefined;
const app = await launch();
try {
  for (const language of ["en_US", "ja_JP"]) {
    await app.restartPageWith({ language, StartShow: true, rcrl: language === "ja_JP" });
    await app.show();
    for (const mode of ["light", "dark"]) {
      await gsettingsSet("color-scheme", mode === "light" ? "default" : "prefer-dark");
      if (language === "ja_JP") {
        await waitFor("the city and its weather", () =>
          app.call(() => /天气|天気/.test(document.body.textContent ?? "")),
        );
      }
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
      await screenshot(file);
      console.log(file);
    }
  }
} finally {
  await app.close();
  await fake?.close();
}
