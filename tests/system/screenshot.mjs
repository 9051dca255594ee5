// Pictures of the real settings window, for a person to look at: light and dark, in English and
// Japanese, and in German, Russian and Korean (whose texts are the longest, or drawn with other
// fonts) with the fixed range and in sun mode, each as the whole Xvfb screen through the
// compositor, as a user sees the window over the desktop. In sun mode, with a test build, the
// city, its weather and the deviation row come from the fake weather service; English and German
// (and Ukrainian) are also shot with the service failing, so that the sun is worked out and the window says so.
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
  const shots = [
    ["en_US", false],
    ["ja_JP", true],
    ...["de_DE", "ru_RU", "ko_KR"].flatMap((language) => [
      [language, false],
      [language, true],
    ]),
    ...(fake ? ["en_US", "de_DE", "uk_UA"].map((language) => [language, true, "computed"]) : []),
  ];
  for (const [language, sun, computed] of shots) {
    await app.restartPageWith({ language, StartShow: true, rcrl: sun });
    await app.show();
    if (computed) {
      // The city found while the service answers, then the page again with the service failing.
      await waitFor("a city", async () => (await app.settings())?.city?.lat !== undefined);
      const record = await app.settings();
      fake.scenario = "500";
      await app.restartPageWith(record);
      await app.show();
      await waitFor("the word that the sun is worked out", () =>
        app.call(() => document.querySelector('[data-row="city"] .ant-typography') !== null),
      );
    }
    for (const mode of ["light", "dark"]) {
      await gsettingsSet("color-scheme", mode === "light" ? "default" : "prefer-dark");
      if (sun) {
        await waitFor("the city and its weather", () =>
          app.call(
            () =>
              Boolean(document.querySelector('[data-row="city"] input')?.value) &&
              document.querySelector('[data-row="deviation"]') !== null,
          ),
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
      const file = join(
        out,
        `${language}${sun ? "-sun" : ""}${computed ? "-computed" : ""}-${mode}.png`,
      );
      await screenshot(file);
      console.log(file);
    }
    if (fake) fake.scenario = "normal";
  }
} finally {
  await app.close();
  await fake?.close();
}
