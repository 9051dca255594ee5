// Sun mode in the real program against the fake weather service (tests/fakes/qweather.mjs) on
// 127.0.0.1:443, reached through the host's own HTTP client and the test build's CA. Binding port
// 443 needs root, as the tests run in CI, or CAP_NET_BIND_SERVICE for node.
//
// First run, window hidden: sun mode on with no city. The page takes the city of the site's start
// page, looks it up by id, fetches its weather page, stores the sun times and arms the two daily
// tasks at sunrise + deviation and sunset - deviation. Second run, window shown: the site's page
// has no sun data and the stored city no coordinates, so the page shows its error for 3 s and then
// ends sun mode, keeping the rest of the record. Third run: the same city with its coordinates and
// the site failing; the page works the sun out itself, says so under the city, and stays in sun
// mode.
//
// The fake holds every request until the test has put its listener on the page's console (the
// page arms its tasks in answer to the fetches, and the list it logs then is what is read here)
// and, in the second run, until the window is shown.

import assert from "node:assert/strict";
import { dirname } from "node:path";
import { after, before, describe, test } from "node:test";

import { cityById, readBuildSettings, startFakeWeather } from "../fakes/qweather.mjs";
import { binary, gsettingsGet, gsettingsSet, launch, waitFor } from "./harness.mjs";

const pad = (n) => String(n).padStart(2, "0");
/** "HH:mm" moved by `minutes`, within the day. */
function shift(time, minutes) {
  const [h, m] = time.split(":").map(Number);
  const total = (((h * 60 + m + minutes) % 1440) + 1440) % 1440;
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}
const minutesOf = (time) => time.split(":").reduce((h, m) => Number(h) * 60 + Number(m));

/**
 * restartPageWith with the fake holding requests meanwhile: the page before may have a sun-data
 * refresh of its own in flight, and none of it may reach the log. The requests of the new page
 * wait for `fake.release()`.
 */
async function restartHeld(app, fake, record) {
  fake.hold();
  await app.restartPageWith(record);
  // What arrived before the new page began came from the page before it.
  const began = await app.call(() => performance.timeOrigin);
  const own = fake.requests.filter((entry) => entry.at >= began);
  fake.clear();
  fake.requests.push(...own);
}

/** Fails at once, with the request, when the fake refused one (a wrong key, query or host). */
function refusals(fake) {
  const refused = fake.requests.find((entry) => entry.problem !== null);
  if (refused)
    throw new Error(`the fake weather service refused a request: ${JSON.stringify(refused)}`);
}

/** Collects the lists the page logs each time it arms its daily tasks. */
const listenForArming = (app) =>
  app.call(() => {
    window.__armedTasks = [];
    const log = console.log;
    console.log = (...args) => {
      if (args[0] === "Tasks added successfully") window.__armedTasks.push(args[1]);
      log.apply(console, args);
    };
  });

// Two starts of the page, a 3 s toast, and up to 20 s for port 443 to come free if another run
// of the fake still holds it.
describe("sun mode against the weather service", { timeout: 120_000 }, () => {
  let settings;
  let fake;
  let app;
  before(async () => {
    settings = readBuildSettings(dirname(binary));
    assert.equal(
      settings.domain,
      "localhost",
      `${binary} is not a test build pointed at the fake weather service (CMakePresets.json, "test")`,
    );
    // Held from the start: the program's first page may find a sun-mode record of another test.
    fake = await startFakeWeather({
      certDir: settings.certDir,
      key: settings.key,
      geoHost: settings.geoHost,
      siteHost: settings.siteHost,
      waitMs: 20_000,
    });
    fake.hold();
  });
  after(async () => {
    await app?.close();
    await fake?.close();
  });

  test("finds the city, stores its sun times and arms them; without sun data it ends sun mode", async () => {
    // --- hidden, no city stored ---
    const beijing = cityById("101010100");
    const deviation = 20;
    const light = shift(beijing.sun.rise, deviation);
    const dark = shift(beijing.sun.set, -deviation);
    const now = new Date();
    const minute = now.getHours() * 60 + now.getMinutes();
    const lightDue = minute >= minutesOf(light) && minute < minutesOf(dark);
    // The opposite of what is due, so that the switch shows.
    await gsettingsSet("color-scheme", lightDue ? "prefer-dark" : "default");

    app = await launch();
    await restartHeld(app, fake, {
      open: true,
      rcrl: true,
      city: { id: "", name: "" },
      times: ["6:00", "18:00"],
      rawTime: ["6:00", "18:00"],
      deviation,
      language: "zh_CN",
      StartShow: false,
    });
    // The window may have been shown by the start before, as its record asked.
    await app.invoke("window:hide");
    await waitFor("the page to be hidden", () =>
      app.call(() => document.visibilityState === "hidden"),
    );
    await listenForArming(app);
    fake.release();

    const found = await waitFor(
      "the sun times in the stored record",
      async () => {
        refusals(fake);
        const record = await app.settings();
        return record?.times?.[0] === light ? record : null;
      },
      30_000,
    );
    assert.equal(await app.call(() => document.visibilityState), "hidden");
    assert.deepEqual(
      {
        open: found.open,
        rcrl: found.rcrl,
        city: found.city,
        rawTime: found.rawTime,
        times: found.times,
      },
      {
        open: true,
        rcrl: true,
        city: {
          id: "101010100",
          name: "北京市 - 北京",
          lat: beijing.lat,
          lon: beijing.lon,
          tz: beijing.tz,
        },
        rawTime: [beijing.sun.rise, beijing.sun.set],
        times: [light, dark],
      },
      "the record once the sun times came",
    );
    const armed = await waitFor("the daily tasks armed at the sun times", async () => {
      const lists = await app.call(() => window.__armedTasks);
      return lists.at(-1)?.[0] === light ? lists.at(-1) : null;
    });
    assert.deepEqual(armed, [light, dark], "the daily tasks");
    await waitFor(
      `the desktop to turn ${lightDue ? "light" : "dark"} for the sun times`,
      async () => (await gsettingsGet("color-scheme")) === (lightDue ? "default" : "prefer-dark"),
    );

    // The start page names the city, a look-up by its id gives the name, then its own page.
    const key = settings.key;
    assert.deepEqual(
      fake.requests.map(({ method, host, path, query, status }) => ({
        method,
        host,
        path,
        query,
        status,
      })),
      [
        { method: "GET", host: "www.localhost", path: "/weather/", query: [], status: 200 },
        {
          method: "GET",
          host: "geoapi.localhost",
          path: "/v2/city/lookup",
          query: [
            ["location", "101010100"],
            ["lang", "zh"],
            ["key", key],
          ],
          status: 200,
        },
        {
          method: "GET",
          host: "www.localhost",
          path: "/weather/101010100.html",
          query: [],
          status: 200,
        },
      ],
      "the requests of the first run",
    );

    // --- shown, a city stored, its page without sun data ---
    fake.scenario = "no-sun";
    const seeded = {
      open: true,
      rcrl: true,
      city: { id: "1850147", name: "Tokyo - Tokyo" },
      times: ["07:04", "16:09"],
      rawTime: ["06:44", "16:29"],
      deviation,
      language: "en_US",
      StartShow: true,
    };
    await restartHeld(app, fake, seeded);
    // As the tray's "show" would, then WebDriver maps it at its size.
    await app.invoke("window:show");
    await app.show();

    // The page itself notes what the record said when the toast came: the toast lasts 3 s, and a
    // busy machine can take that long to answer one WebDriver call.
    const message = "Failed to get sunrise/sunset data!";
    await app.call((text) => {
      const toast = (window.__toast = {});
      const look = () => {
        const shown = document.body.innerText.includes(text);
        if (shown && !("shownWith" in toast))
          toast.shownWith = JSON.parse(localStorage.getItem("Data") ?? "null")?.rcrl;
        if (!shown && "shownWith" in toast) toast.closed = true;
      };
      new MutationObserver(look).observe(document.body, {
        childList: true,
        subtree: true,
        characterData: true,
      });
    }, message);
    fake.release();

    const toast = await waitFor(
      "the error toast to come and go",
      () => app.call(() => (window.__toast.closed ? window.__toast : null)),
      15_000,
    );
    assert.equal(toast.shownWith, true, "sun mode ended before the toast was shown");
    const ended = await waitFor("sun mode to end", async () => {
      const record = await app.settings();
      return record?.rcrl === false ? record : null;
    });
    assert.deepEqual(ended, { ...ended, ...seeded, rcrl: false }, "the record once sun mode ended");
    assert.deepEqual(
      fake.requests.map(({ host, path, status }) => `${host}${path} ${status}`),
      ["www.localhost/en/weather/1850147.html 200"],
      "the requests of the second run",
    );

    // --- shown, the same city with its coordinates, the site failing: the sun is worked out ---
    fake.scenario = "500";
    const tokyo = cityById("1850147");
    const located = {
      ...seeded,
      city: { ...seeded.city, lat: tokyo.lat, lon: tokyo.lon, tz: tokyo.tz },
    };
    await restartHeld(app, fake, located);
    await app.invoke("window:show");
    await app.show();
    fake.release();
    const note = "Sunrise and sunset calculated on this computer";
    await waitFor("the word under the city", () =>
      app.call((text) => document.body.innerText.includes(text), note),
    );
    // The computed times, within a few minutes of the sun as the fake works it out, in Tokyo's
    // clock.
    const computed = await app.settings();
    computed.rawTime.forEach((time, i) => {
      const published = i === 0 ? tokyo.sun.rise : tokyo.sun.set;
      assert.ok(Math.abs(minutesOf(time) - minutesOf(published)) <= 6, `${time} vs ${published}`);
    });
    // Sun mode stays, and no error is shown.
    await new Promise((resolve) => setTimeout(resolve, 4000));
    const after = await app.settings();
    assert.equal(after.rcrl, true, "sun mode stays on");
    assert.equal(
      await app.call((text) => document.body.innerText.includes(text), message),
      false,
      "no error toast",
    );
  });
});
