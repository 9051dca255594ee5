// A stand-in for the weather service over real HTTPS on loopback: its geo interface (city look-up
// and top-city list, gzip-compressed JSON) and its web site (a city's weather page, in Chinese and
// in English). Test builds point the page at it (CMakePresets.json, preset "test": domain
// "localhost", hosts geoapi.localhost and www.localhost), and GLib's resolver takes any
// "*.localhost" name to loopback, so the real program reaches it through its real HTTP client.
//
// As a module: startFakeWeather() (below). By hand:
//
//   node tests/fakes/qweather.mjs [--build=build-test] [--scenario=normal] [--port=443]
//                                  [--slow-ms=3000] [--start-city=101010100]
//
// reads the hosts, the key and the certificate folder from the build's CMakeCache.txt, listens
// and prints one JSON line per request. Port 443 needs root (or CAP_NET_BIND_SERVICE, or
// `sysctl net.ipv4.ip_unprivileged_port_start=443`); any other port serves curl by hand:
//
//   curl --cacert build-test/fake-weather/ca.pem --compressed \
//     'https://geoapi.localhost:8443/v2/city/lookup?location=beijing&lang=en&key=KEY'

import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

import { CITIES, GEO_LANGUAGES, cityById } from "./cities.mjs";
import { listenOnLoopback } from "./loopback.mjs";

export { CITIES, cityById };

/**
 * What the fake does with the requests it gets:
 * - normal: answers as the service does;
 * - slow: the same, each answer `slowMs` late;
 * - 500: every answer is a server error;
 * - no-sun: weather pages carry no sun data (no `window.sunMoon` at all);
 * - bad-sun: weather pages carry sun data that is not valid JSON;
 * - bad-gzip: geo answers say gzip but their compressed data is cut short;
 * - redirect: every answer is a 302 to the same path on moved.localhost, which answers normally;
 * - redirect-refused: every answer is a 302 to the same path on the refused api.localhost.
 */
export const SCENARIOS = [
  "normal",
  "slow",
  "500",
  "no-sun",
  "bad-sun",
  "bad-gzip",
  "redirect",
  "redirect-refused",
];

/** A host that serves as both geo interface and web site, the target of "redirect". */
export const MOVED_HOST = "moved.localhost";
/** The "api." host of the test domain: the program must never reach it. */
export const REFUSED_HOST = "api.localhost";

// The query items each geo path takes, in the order the program sends them. The service itself
// takes them in any order; the fake answers any other order with 400, so a change of the order
// the page sends shows up in a test.
const GEO_QUERIES = {
  "/v2/city/lookup": ["location", "lang", "key"],
  "/v2/city/top": ["number", "lang", "range", "key"],
};

const REFER = { sources: ["QWeather"], license: ["QWeather Developers License"] };

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

/**
 * The weather settings a build was configured with, from its CMakeCache.txt: the domain, the two
 * hosts, the key, and the folder of the fake's certificate (that of DUSKLIGHT_EXTRA_CA_FILE).
 */
export function readBuildSettings(buildDir = resolve(repo, "build-test")) {
  const cache = readFileSync(resolve(buildDir, "CMakeCache.txt"), "utf8");
  const get = (name) => {
    const match = new RegExp(`^${name}:[A-Z]+=(.*)$`, "m").exec(cache);
    return match ? match[1] : "";
  };
  const caFile = get("DUSKLIGHT_EXTRA_CA_FILE");
  return {
    domain: get("DUSKLIGHT_WEATHER_DOMAIN"),
    geoHost: get("DUSKLIGHT_WEATHER_GEO_HOST"),
    siteHost: get("DUSKLIGHT_WEATHER_SITE_HOST"),
    key: get("DUSKLIGHT_WEATHER_KEY"),
    caFile,
    certDir: caFile ? dirname(caFile) : "",
  };
}

// --- answers ------------------------------------------------------------------------------

function geoLanguage(lang) {
  return GEO_LANGUAGES.includes(lang) ? lang : "en";
}

function locationRecord(city, lang, siteHost) {
  return {
    name: city.name[lang],
    id: city.id,
    lat: city.lat,
    lon: city.lon,
    adm2: city.adm2[lang],
    adm1: city.adm1[lang],
    country: city.country[lang],
    tz: city.tz,
    utcOffset: city.utcOffset,
    isDst: "0",
    type: "city",
    rank: city.rank,
    fxLink: `https://${siteHost}/weather/${city.slug}-${city.id}.html`,
  };
}

// A search text matches a city by its id, or by the start of any of its names or its slug.
function findCities(text) {
  const wanted = text.trim().toLowerCase();
  if (wanted === "") return [];
  if (/^\d+$/.test(wanted)) return CITIES.filter((city) => city.id === wanted);
  return CITIES.filter(
    (city) =>
      city.slug.startsWith(wanted.replaceAll(" ", "-")) ||
      Object.values(city.name).some((name) => name.toLowerCase().startsWith(wanted)),
  );
}

/** The geo interface: [HTTP status, JSON body, what was wrong with the request]. */
function geoAnswer(path, query, settings) {
  const names = query.map(([name]) => name);
  const expected = GEO_QUERIES[path];
  const value = (name) => query.find(([item]) => item === name)?.[1];
  if (!expected) return [404, { code: "404" }, "unknown path"];
  if (value("key") !== settings.key) return [401, { code: "401" }, "wrong key"];
  if (names.join("&") !== expected.join("&")) return [400, { code: "400" }, "query order"];
  const lang = geoLanguage(value("lang"));
  if (path === "/v2/city/lookup") {
    const location = value("location");
    if (!location) return [400, { code: "400" }, "no location"];
    const found = findCities(location).slice(0, 10);
    if (found.length === 0) return [200, { code: "404" }, null];
    return [
      200,
      {
        code: "200",
        location: found.map((city) => locationRecord(city, lang, settings.siteHost)),
        refer: REFER,
      },
      null,
    ];
  }
  const number = Number(value("number"));
  if (!Number.isInteger(number) || number < 1 || number > 20)
    return [400, { code: "400" }, "bad number"];
  const range = value("range");
  const top = CITIES.filter((city) => range === "world" || city.range === range).slice(0, number);
  if (top.length === 0) return [200, { code: "204" }, null];
  return [
    200,
    {
      code: "200",
      topCityList: top.map((city) => locationRecord(city, lang, settings.siteHost)),
      refer: REFER,
    },
    null,
  ];
}

const escapeHtml = (text) =>
  text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);

/** A city's weather page as the site writes it, in Chinese or English. */
export function weatherPage(city, { english = false, sun = "normal" } = {}) {
  const lang = english ? "en" : "zh";
  const name = english ? city.name.en : city.name.zh;
  const title = english ? `${name} Weather Forecast` : `${name}天气预报_${name}天气`;
  const sunMoon = {
    sun: { rise: city.sun.rise, set: city.sun.set },
    moon: { rise: city.moon.rise, set: city.moon.set, phase: city.moon.phase[lang] },
  };
  let sunScript;
  if (sun === "normal") {
    sunScript = `    window.sunMoon = ${JSON.stringify(sunMoon)};`;
  } else if (sun === "damaged") {
    // A trailing comma, as from a template whose last field was left empty.
    sunScript = `    window.sunMoon = {"sun":{"rise":"${city.sun.rise}","set":"${city.sun.set}",},"moon":{}};`;
  } else {
    sunScript = `    window.moonOnly = ${JSON.stringify({ moon: sunMoon.moon })};`;
  }
  return `<!DOCTYPE html>
<html lang="${english ? "en" : "zh-CN"}">
<head>
  <meta charset="utf-8">
  <title>${escapeHtml(title)}</title>
</head>
<body>
  <div class="c-city-weather-current">
    <div class="current-live">
      <span class="current-live__item">${escapeHtml(name)}</span>
    </div>
    <div class="current-abstract">
      ${escapeHtml(city.abstract[lang])}
    </div>
  </div>
  <script>
    var hid = "${city.id}";
    var lang = "${lang}";
  </script>
  <script>
${sunScript}
  </script>
</body>
</html>
`;
}

function notFoundPage(english) {
  return `<!DOCTYPE html>
<html lang="${english ? "en" : "zh-CN"}"><head><meta charset="utf-8"><title>404</title></head>
<body><p>${english ? "Page not found" : "页面不存在"}</p></body></html>
`;
}

/** The web site: [HTTP status, HTML] for a path, or null when the path is none of the site's. */
function siteAnswer(path, startCity, sun) {
  const match = /^(\/en)?\/weather\/(?:(?:[a-z-]+-)?(\d+)\.html)?$/.exec(path);
  if (!match) return null;
  const english = match[1] !== undefined;
  // The start page shows the city the site places the visitor in: on loopback, a fixed one.
  const city = cityById(match[2] ?? startCity);
  if (!city) return [404, notFoundPage(english)];
  return [200, weatherPage(city, { english, sun })];
}

// --- the server ---------------------------------------------------------------------------

function parseQuery(search) {
  if (search === "") return [];
  return search.split("&").map((item) => {
    const at = item.indexOf("=");
    const [name, value] = at < 0 ? [item, ""] : [item.slice(0, at), item.slice(at + 1)];
    const decode = (text) => {
      try {
        return decodeURIComponent(text.replaceAll("+", " "));
      } catch {
        return text;
      }
    };
    return [decode(name), decode(value)];
  });
}

/**
 * Starts the fake on `address` (127.0.0.1, and ::1 on the same port when it can) and `port`.
 *
 * options: certDir (holding server.pem and server.key, made by tests/fakes/make-cert.sh), key
 * (the service key it accepts), geoHost, siteHost, scenario, slowMs (the delay of "slow"),
 * startCity (the id the start page shows), port (443), address, waitMs (how long to keep trying
 * while the port is taken, as by another run of the fake), onRequest (called with each log entry).
 *
 * Resolves to the fake: `port`, `geoHost`, `siteHost`, `scenario` (settable), `requests` (the
 * log: one entry per request, {at, method, host, path, rawQuery, query: [[name, value], ...] in
 * the order received, status, problem}, `at` in ms since the epoch), `clear()`, `hold()` and
 * `release()` (requests that arrive while held wait for the release before anything else happens
 * to them), `close()`.
 */
export async function startFakeWeather(options = {}) {
  const settings = {
    key: options.key,
    geoHost: options.geoHost ?? "geoapi.localhost",
    siteHost: options.siteHost ?? "www.localhost",
    startCity: options.startCity ?? "101010100",
    slowMs: options.slowMs ?? 3000,
  };
  if (!settings.key) throw new Error("startFakeWeather: the service key to accept is required");
  if (!options.certDir) throw new Error("startFakeWeather: certDir is required");
  const tls = {
    cert: readFileSync(resolve(options.certDir, "server.pem")),
    key: readFileSync(resolve(options.certDir, "server.key")),
  };

  let scenario = options.scenario ?? "normal";
  let gate = null;
  const requests = [];

  const checkScenario = (name) => {
    if (!SCENARIOS.includes(name))
      throw new Error(`unknown scenario ${name} (one of ${SCENARIOS.join(", ")})`);
    return name;
  };
  checkScenario(scenario);

  async function handle(request, response) {
    const url = new URL(request.url, "https://fake.invalid");
    const host = (request.headers.host ?? "").replace(/:\d+$/, "").toLowerCase();
    const entry = {
      at: Date.now(),
      method: request.method,
      host,
      path: url.pathname,
      rawQuery: url.search.replace(/^\?/, ""),
      query: parseQuery(url.search.replace(/^\?/, "")),
      status: 0,
      problem: null,
    };
    requests.push(entry);
    if (gate) await gate.promise;
    const current = scenario;

    const send = (status, headers, body) => {
      entry.status = status;
      options.onRequest?.(entry);
      response.writeHead(status, headers);
      response.end(body);
    };
    const sendJson = (status, value) => {
      let body = gzipSync(Buffer.from(JSON.stringify(value)));
      if (current === "bad-gzip") body = body.subarray(0, Math.floor(body.length / 2));
      send(status, { "Content-Type": "application/json", "Content-Encoding": "gzip" }, body);
    };
    const sendHtml = (status, html) =>
      send(status, { "Content-Type": "text/html; charset=utf-8" }, Buffer.from(html));

    if (current === "slow") await new Promise((done) => setTimeout(done, settings.slowMs));
    if (request.method !== "GET") {
      entry.problem = "not a GET";
      return send(405, { Allow: "GET" }, "");
    }

    const isGeoPath = url.pathname.startsWith("/v2/");
    const roleHost = isGeoPath ? settings.geoHost : settings.siteHost;
    if (host === REFUSED_HOST) entry.problem = "refused host reached";
    else if (host !== roleHost && host !== MOVED_HOST) entry.problem = "wrong host";
    if (entry.problem) return sendHtml(404, notFoundPage(true));

    if (host !== MOVED_HOST && (current === "redirect" || current === "redirect-refused")) {
      const target = current === "redirect" ? MOVED_HOST : REFUSED_HOST;
      return send(302, { Location: `https://${target}${url.pathname}${url.search}` }, "");
    }
    if (current === "500") {
      return isGeoPath
        ? sendJson(500, { code: "500" })
        : sendHtml(500, "<!DOCTYPE html><title>500</title><p>Internal Server Error</p>\n");
    }
    if (isGeoPath) {
      const [status, body, problem] = geoAnswer(url.pathname, entry.query, settings);
      entry.problem = problem;
      return sendJson(status, body);
    }
    const sun = { "no-sun": "none", "bad-sun": "damaged" }[current] ?? "normal";
    const answer = siteAnswer(url.pathname, settings.startCity, sun);
    if (!answer) {
      entry.problem = "unknown path";
      return sendHtml(404, notFoundPage(url.pathname.startsWith("/en/")));
    }
    return sendHtml(...answer);
  }

  const onRequest = (request, response) =>
    handle(request, response).catch((error) => {
      response.destroy(error);
    });

  const listener = await listenOnLoopback(tls, onRequest, {
    port: options.port ?? 443,
    address: options.address ?? "127.0.0.1",
    waitMs: options.waitMs ?? 0,
  });
  const { port } = listener;

  return {
    port,
    geoHost: settings.geoHost,
    siteHost: settings.siteHost,
    get scenario() {
      return scenario;
    },
    set scenario(name) {
      scenario = checkScenario(name);
    },
    requests,
    clear() {
      requests.length = 0;
    },
    hold() {
      if (gate) return;
      let release;
      const promise = new Promise((done) => {
        release = done;
      });
      gate = { promise, release };
    },
    release() {
      gate?.release();
      gate = null;
    },
    async close() {
      gate?.release();
      gate = null;
      await listener.close();
    },
  };
}

// --- by hand ------------------------------------------------------------------------------

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const flag = (name, fallback) => {
    const given = process.argv.find((arg) => arg.startsWith(`--${name}=`));
    return given ? given.slice(name.length + 3) : fallback;
  };
  const build = resolve(flag("build", resolve(repo, "build-test")));
  let built = {};
  try {
    built = readBuildSettings(build);
  } catch {
    // No configured build: the flags must say it all.
  }
  const chosen = {
    certDir: flag("cert-dir", built.certDir),
    key: flag("key", built.key),
    geoHost: flag("geo-host", built.geoHost),
    siteHost: flag("site-host", built.siteHost),
  };
  const fake = await startFakeWeather({
    ...chosen,
    scenario: flag("scenario", "normal"),
    slowMs: Number(flag("slow-ms", "3000")),
    startCity: flag("start-city", "101010100"),
    port: Number(flag("port", "443")),
    onRequest: (entry) => console.log(JSON.stringify(entry)),
  });
  console.log(
    `fake weather service on port ${fake.port}, scenario ${fake.scenario}: ` +
      `https://${fake.geoHost}, https://${fake.siteHost}, key ${chosen.key}; Ctrl+C ends it`,
  );
  process.on("SIGINT", () => fake.close().then(() => process.exit(0)));
  process.on("SIGTERM", () => fake.close().then(() => process.exit(0)));
}
