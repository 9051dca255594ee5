// Time from turning sun mode on to the day-time range stored, in the real binary against the fake
// weather service on loopback; prints it, judges nothing.
//
//   scripts/with-session.sh node bench/sun-mode.mjs [BINARY] [--runs=5]
//
// Each run starts the page again on a record with automatic switching on, sun mode off and no
// city, with the window shown, and clicks the sun-mode switch. The page then takes the city of the
// site's start page, looks it up, fetches its weather page, stores the sun times and derives the
// range from them. The figure is the time from the click to the write of that range to web
// storage, both taken inside the page (performance.now()), so WebDriver's own delays stay out.
//
// BINARY defaults to $DUSKLIGHT_BINARY, then build-test/dusklight; it must be a test build, whose
// weather settings point at the fake (CMakePresets.json, preset "test"). The fake listens on
// 127.0.0.1:443, which needs root or CAP_NET_BIND_SERVICE.

import { dirname, resolve } from "node:path";

import { cityById, readBuildSettings, startFakeWeather } from "../tests/fakes/qweather.mjs";
import { binary as defaultBinary, launch, waitFor } from "../tests/system/harness.mjs";

const given = process.argv.find((arg) => arg.startsWith("--runs="));
const runs = given ? Number(given.split("=")[1]) : 5;
const positional = process.argv.slice(2).find((arg) => !arg.startsWith("--"));
const binary = positional ? resolve(positional) : defaultBinary;

const settings = readBuildSettings(dirname(binary));
if (settings.domain !== "localhost") {
  console.error(`${binary} is not a test build pointed at the fake weather service`);
  process.exit(2);
}

const pad = (n) => String(n).padStart(2, "0");
const shift = (time, minutes) => {
  const [h, m] = time.split(":").map(Number);
  const total = (((h * 60 + m + minutes) % 1440) + 1440) % 1440;
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
};
const deviation = 15;
const city = cityById("101010100");
const expected = [shift(city.sun.rise, deviation), shift(city.sun.set, -deviation)];

const fake = await startFakeWeather({
  certDir: settings.certDir,
  key: settings.key,
  geoHost: settings.geoHost,
  siteHost: settings.siteHost,
  waitMs: 20_000,
});
const app = await launch({ program: binary });
const figures = [];
try {
  await app.show();
  for (let run = 0; run < runs; run += 1) {
    await app.restartPageWith({
      open: true,
      rcrl: false,
      city: { id: "", name: "" },
      times: ["6:00", "18:00"],
      rawTime: ["6:00", "18:00"],
      deviation,
      language: "en_US",
      StartShow: true,
    });
    await app.show();
    await waitFor("the sun-mode switch", () =>
      app.call(() => document.querySelector('[data-row="rcrl"] [role="switch"]') !== null),
    );
    fake.clear();
    await app.call((times) => {
      const started = performance.now();
      window.__sunModeStored = undefined;
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        setItem.call(this, key, value);
        if (key !== "Data" || window.__sunModeStored !== undefined) return;
        const stored = JSON.parse(value);
        if (stored.rcrl === true && JSON.stringify(stored.times) === JSON.stringify(times))
          window.__sunModeStored = performance.now() - started;
      };
      document.querySelector('[data-row="rcrl"] [role="switch"]').click();
    }, expected);
    const ms = await waitFor(
      "the sun-mode range in web storage",
      () => app.call(() => window.__sunModeStored),
      20_000,
    );
    figures.push(ms);
    console.log(
      `run ${run + 1}: ${ms.toFixed(1)} ms, ${fake.requests.length} requests ` +
        `(${fake.requests.map((entry) => entry.path).join(", ")})`,
    );
  }
} finally {
  await app.close();
  await fake.close();
}

const sorted = [...figures].sort((a, b) => a - b);
const median = sorted[Math.floor(sorted.length / 2)];
console.log(
  `sun mode on → range stored (no city yet: start page, look-up, weather page; loopback), ` +
    `median of ${figures.length}: ${median.toFixed(1)} ms`,
);
