// The fake weather service as an HTTP client meets it (here the curl tool): its own throwaway CA,
// names under "localhost" that curl takes to loopback, gzip answers kept compressed, and each
// scenario telling itself apart from the others. A wrong answer here would make the system tests
// pass or fail for the wrong reason.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { gunzipSync } from "node:zlib";
import { after, before, describe, test } from "node:test";

import { SCENARIOS, startFakeWeather } from "./qweather.mjs";

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const KEY = "0123456789abcdef0123456789abcdef";

describe("the fake weather service", { timeout: 60_000 }, () => {
  let dir;
  let fake;
  let out;

  /** One GET by curl, trusting only the fake's CA; the body as sent (not decompressed). */
  async function get(url) {
    const { stdout } = await run("curl", [
      "-sS",
      "--cacert",
      join(dir, "ca.pem"),
      "--max-time",
      "10",
      "-D",
      "-",
      "-o",
      out,
      url.replace("{port}", fake.port),
    ]);
    const lines = stdout.split("\r\n");
    const status = Number(lines[0].split(" ")[1]);
    const headers = Object.fromEntries(
      lines
        .slice(1)
        .filter((line) => line.includes(":"))
        .map((line) => [
          line.slice(0, line.indexOf(":")).toLowerCase(),
          line.slice(line.indexOf(":") + 1).trim(),
        ]),
    );
    return { status, headers, body: readFileSync(out) };
  }
  const json = (answer) => JSON.parse(gunzipSync(answer.body).toString("utf8"));

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "fake-weather-"));
    out = join(dir, "body");
    await run(resolve(here, "make-cert.sh"), [dir]);
    fake = await startFakeWeather({ certDir: dir, key: KEY, port: 0, slowMs: 400 });
  });
  after(async () => {
    await fake?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  test("answers look-ups with gzip JSON and checks the key and the order of the query", async () => {
    const geo = "https://geoapi.localhost:{port}";
    const cases = [
      // [query, HTTP status, code, names in the answer]
      [`/v2/city/lookup?location=beijing&lang=en&key=${KEY}`, 200, "200", ["Beijing"]],
      [`/v2/city/lookup?location=101020100&lang=ja&key=${KEY}`, 200, "200", ["上海"]],
      [`/v2/city/lookup?location=Nueva%20York&lang=es&key=${KEY}`, 200, "200", ["Nueva York"]],
      [`/v2/city/lookup?location=%E5%8C%97%E4%BA%AC&lang=zh&key=${KEY}`, 200, "200", ["北京"]],
      [`/v2/city/lookup?location=atlantis&lang=en&key=${KEY}`, 200, "404", []],
      [
        `/v2/city/top?number=10&lang=zh-hant&range=cn&key=${KEY}`,
        200,
        "200",
        ["北京", "上海", "廣州"],
      ],
      [`/v2/city/top?number=10&lang=en&range=fr&key=${KEY}`, 200, "204", []],
      [`/v2/city/lookup?lang=en&location=beijing&key=${KEY}`, 400, "400", []],
      [`/v2/city/top?number=10&range=cn&lang=zh&key=${KEY}`, 400, "400", []],
      [`/v2/city/lookup?location=beijing&lang=en&key=${KEY.replace("0", "f")}`, 401, "401", []],
      ["/v2/city/lookup?location=beijing&lang=en", 401, "401", []],
    ];
    for (const [query, status, code, names] of cases) {
      const answer = await get(geo + query);
      assert.equal(answer.status, status, query);
      assert.equal(answer.headers["content-type"], "application/json", query);
      assert.equal(answer.headers["content-encoding"], "gzip", query);
      const value = json(answer);
      assert.equal(value.code, code, query);
      const list = value.location ?? value.topCityList ?? [];
      assert.deepEqual(
        list.map((place) => place.name),
        names,
        query,
      );
    }
    const [beijing] = json(
      await get(`${geo}/v2/city/lookup?location=101010100&lang=zh&key=${KEY}`),
    ).location;
    assert.deepEqual(Object.keys(beijing), [
      "name",
      "id",
      "lat",
      "lon",
      "adm2",
      "adm1",
      "country",
      "tz",
      "utcOffset",
      "isDst",
      "type",
      "rank",
      "fxLink",
    ]);
    assert.equal(beijing.fxLink, "https://www.localhost/weather/beijing-101010100.html");

    // The log keeps the query as it came, in its order.
    const logged = fake.requests.find((entry) => entry.rawQuery.startsWith("lang=en&location"));
    assert.deepEqual(logged.query, [
      ["lang", "en"],
      ["location", "beijing"],
      ["key", KEY],
    ]);
    assert.equal(logged.problem, "query order");
  });

  test("serves weather pages in Chinese and English, the start page included", async () => {
    const site = "https://www.localhost:{port}";
    const cases = [
      ["/weather/", 200, "101010100", /晴/],
      ["/en/weather/", 200, "101010100", /Sunny/],
      ["/weather/101020100.html", 200, "101020100", /多云/],
      ["/en/weather/tokyo-1850147.html", 200, "1850147", /Sunny/],
      ["/weather/999.html", 404, undefined, undefined],
    ];
    for (const [path, status, hid, abstract] of cases) {
      const answer = await get(site + path);
      assert.equal(answer.status, status, path);
      assert.match(answer.headers["content-type"], /^text\/html/, path);
      const html = answer.body.toString("utf8");
      assert.equal(/var\s+hid\s*=\s*"([^"]+)"/.exec(html)?.[1], hid, path);
      if (abstract) {
        assert.match(
          /<div\s+class="current-abstract"\s*>([\s\S]*?)<\/div>/.exec(html)[1],
          abstract,
        );
        const sunMoon = JSON.parse(/window\.sunMoon\s*=\s*(\{[\s\S]*?\});/.exec(html)[1]);
        assert.match(sunMoon.sun.rise, /^\d\d:\d\d$/, path);
        assert.match(sunMoon.sun.set, /^\d\d:\d\d$/, path);
      }
    }
    // A geo path on the site's host, and the reverse, are not the service's.
    assert.equal(
      (await get(`${site}/v2/city/top?number=10&lang=en&range=us&key=${KEY}`)).status,
      404,
    );
    assert.equal((await get("https://geoapi.localhost:{port}/weather/")).status, 404);
  });

  test("each scenario changes what it says it changes", async () => {
    const lookup = `https://geoapi.localhost:{port}/v2/city/lookup?location=beijing&lang=en&key=${KEY}`;
    const page = "https://www.localhost:{port}/weather/101010100.html";
    const sunMoon = (answer) =>
      /window\.sunMoon\s*=\s*(\{[\s\S]*?\});/.exec(answer.body.toString())?.[1];
    const checks = {
      normal: async () => {
        assert.equal(json(await get(lookup)).code, "200");
        assert.ok(JSON.parse(sunMoon(await get(page))).sun);
      },
      slow: async () => {
        const started = Date.now();
        assert.equal((await get(page)).status, 200);
        assert.ok(Date.now() - started >= 300);
      },
      500: async () => {
        assert.equal((await get(lookup)).status, 500);
        assert.equal((await get(page)).status, 500);
      },
      "no-sun": async () => {
        const answer = await get(page);
        assert.equal(answer.status, 200);
        assert.match(answer.body.toString(), /var hid = "101010100"/);
        assert.equal(sunMoon(answer), undefined);
        assert.equal(json(await get(lookup)).code, "200");
      },
      "bad-sun": async () => {
        const data = sunMoon(await get(page));
        assert.ok(data);
        assert.throws(() => JSON.parse(data), SyntaxError);
      },
      "bad-gzip": async () => {
        const answer = await get(lookup);
        assert.equal(answer.status, 200);
        assert.equal(answer.headers["content-encoding"], "gzip");
        assert.throws(() => gunzipSync(answer.body));
        assert.equal((await get(page)).status, 200);
      },
      redirect: async () => {
        for (const url of [lookup, page]) {
          const answer = await get(url);
          assert.equal(answer.status, 302);
          const target = new URL(answer.headers.location);
          assert.equal(target.host, "moved.localhost");
          const asked = new URL(url.replace("{port}", fake.port));
          assert.equal(target.pathname + target.search, asked.pathname + asked.search);
          target.port = String(fake.port);
          assert.equal((await get(target.href)).status, 200);
        }
      },
      "redirect-refused": async () => {
        const answer = await get(page);
        assert.equal(answer.status, 302);
        assert.equal(new URL(answer.headers.location).host, "api.localhost");
      },
    };
    assert.deepEqual(Object.keys(checks).sort(), [...SCENARIOS].sort());
    try {
      for (const scenario of SCENARIOS) {
        fake.scenario = scenario;
        fake.clear();
        await checks[scenario]().catch((error) => {
          error.message = `${scenario}: ${error.message}`;
          throw error;
        });
      }
    } finally {
      fake.scenario = "normal";
    }
    assert.throws(() => {
      fake.scenario = "sunny";
    }, /unknown scenario sunny/);
  });

  test("holds requests until released", async () => {
    fake.clear();
    fake.hold();
    let answered = false;
    const pending = get("https://www.localhost:{port}/en/weather/").then((answer) => {
      answered = true;
      return answer;
    });
    const deadline = Date.now() + 5000;
    while (fake.requests.length === 0 && Date.now() < deadline)
      await new Promise((done) => setTimeout(done, 20));
    assert.equal(fake.requests.length, 1);
    await new Promise((done) => setTimeout(done, 200));
    assert.equal(answered, false);
    fake.release();
    assert.equal((await pending).status, 200);
  });
});
