import { gzipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { weather } from "../build-settings";
import { HostFailure, installFakeBridge, type FakeBridge } from "../host/fake-bridge";
import { serveHttp, type FakeAnswer } from "./fake-http";
import {
  MAX_BODY_BYTES,
  fetchContent,
  fetchWeatherPage,
  lookupCity,
  scrapeWeatherPage,
} from "./sun-times-client";

const GEO = `https://${weather.geoHost}`;
const SITE = `https://${weather.siteHost}`;
const KEY = weather.key;

let fake: FakeBridge;
let error: MockInstance<typeof console.error>;

beforeEach(() => {
  fake = installFakeBridge();
  error = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  fake.uninstall();
  vi.restoreAllMocks();
});

const json = (value: unknown): FakeAnswer => ({
  headers: [["Content-Type", "application/json"]],
  body: JSON.stringify(value),
});

describe("lookupCity", () => {
  it.each([
    ["Beijing", "zh_CN", `/v2/city/lookup?location=Beijing&lang=zh&key=${KEY}`],
    ["Beijing", "zh_HK", `/v2/city/lookup?location=Beijing&lang=zh-hant&key=${KEY}`],
    ["101010100", "en_US", `/v2/city/lookup?location=101010100&lang=en&key=${KEY}`],
    ["Madrid", "", `/v2/city/lookup?location=Madrid&lang=en&key=${KEY}`],
    ["New York", "en_US", `/v2/city/lookup?location=New%20York&lang=en&key=${KEY}`],
    ["a&b", "es_ES", `/v2/city/lookup?location=a&b&lang=es&key=${KEY}`],
    ["北京", "ja_JP", `/v2/city/lookup?location=%E5%8C%97%E4%BA%AC&lang=ja&key=${KEY}`],
    ["São Paulo", "es_ES", `/v2/city/lookup?location=S%C3%A3o%20Paulo&lang=es&key=${KEY}`],
    ["100%", "en_US", `/v2/city/lookup?location=100%25&lang=en&key=${KEY}`],
    ["x\uD800", "en_US", `/v2/city/lookup?location=x%EF%BF%BD&lang=en&key=${KEY}`],
    [
      "\uDC00\u{1F600}",
      "en_US",
      `/v2/city/lookup?location=%EF%BF%BD%F0%9F%98%80&lang=en&key=${KEY}`,
    ],
    ["", "zh_CN", `/v2/city/top?number=10&lang=zh&range=cn&key=${KEY}`],
    ["", "zh_HK", `/v2/city/top?number=10&lang=zh-hant&range=cn&key=${KEY}`],
    ["", "en_US", `/v2/city/top?number=10&lang=en&range=us&key=${KEY}`],
    ["", "es_ES", `/v2/city/top?number=10&lang=es&range=es&key=${KEY}`],
    ["", "ja_JP", `/v2/city/top?number=10&lang=ja&range=jp&key=${KEY}`],
    ["", "", `/v2/city/top?number=10&lang=en&range=us&key=${KEY}`],
  ])("%j in %j asks for %s", async (text, language, path) => {
    const urls = serveHttp(fake, () => json({ code: "200", location: [] }));
    const answer = await lookupCity(text, language);
    expect(urls).toEqual([GEO + path]);
    expect(answer).toEqual({ ok: true, value: { code: "200", location: [] } });
  });

  it.each(["en", "zh", "de"])(
    "sends nothing for the top cities of %j, which names no region",
    async (language) => {
      const urls = serveHttp(fake, () => json({ code: "200" }));
      expect(await lookupCity("", language)).toEqual({
        ok: false,
        failure: { kind: "no-region", language },
      });
      expect(urls).toEqual([]);
    },
  );

  it("hands back an answer with another code; the caller decides", async () => {
    serveHttp(fake, () => json({ code: "404" }));
    expect(await lookupCity("nowhere", "en_US")).toEqual({ ok: true, value: { code: "404" } });
  });

  it.each([
    [{ status: 401, body: "{}" }, "status"],
    [{ body: "<html>portal</html>", headers: [["Content-Type", "text/html"]] }, "unreadable"],
    [json(["not", "an", "object"]), "unreadable"],
    [json(null), "unreadable"],
  ] as [FakeAnswer, string][])("fails on %j as %s", async (answer, kind) => {
    serveHttp(fake, () => answer);
    const result = await lookupCity("Beijing", "zh_CN");
    expect(result.ok ? null : result.failure.kind).toBe(kind);
  });
});

describe("fetchWeatherPage", () => {
  it.each([
    ["101010100", "zh_CN", "/weather/101010100.html"],
    ["101010100", "zh_HK", "/weather/101010100.html"],
    ["101010100", "en_US", "/en/weather/101010100.html"],
    ["101010100", "es_ES", "/en/weather/101010100.html"],
    ["101010100", "ja_JP", "/en/weather/101010100.html"],
    ["", "en_US", "/en/weather/"],
    ["", "zh_CN", "/weather/"],
    ["", "", "/en/weather/"],
    ["../../v2/city/top?x", "zh_CN", "/weather/..%2F..%2Fv2%2Fcity%2Ftop%3Fx.html"],
  ])("id %j in %j fetches %s", async (id, language, path) => {
    const urls = serveHttp(fake, () => ({
      headers: [["content-type", "text/html; charset=utf-8"]],
      body: 'var hid = "101010100";',
    }));
    const page = await fetchWeatherPage(id, language);
    expect(urls).toEqual([SITE + path]);
    expect(page).toEqual({
      ok: true,
      value: { hid: "101010100", abstract: "", rise: "", set: "" },
    });
  });

  it.each([
    [{ status: 500, headers: [["Content-Type", "text/html"]] }, "status"],
    [json({ sun: {} }), "unreadable"],
  ] as [FakeAnswer, string][])("fails on %j as %s", async (answer, kind) => {
    serveHttp(fake, () => answer);
    const result = await fetchWeatherPage("1", "en_US");
    expect(result.ok ? null : result.failure.kind).toBe(kind);
  });
});

describe("fetchContent", () => {
  const enc = (text: string) => new TextEncoder().encode(text);
  const gz = (text: string) => gzipSync(enc(text));
  const damaged = () => {
    const bytes = gz(JSON.stringify({ code: "200", location: [{ id: "1" }] }));
    bytes.fill(0xff, 10, 20);
    return bytes;
  };
  const URL = `${GEO}/v2/city/top`;

  it.each([
    // status
    { status: 200, headers: [], body: enc('{"a":1}'), want: { kind: "json", value: { a: 1 } } },
    { status: 299, headers: [], body: enc("[]"), want: { kind: "json", value: [] } },
    { status: 199, headers: [], body: enc("{}"), want: "status" },
    { status: 300, headers: [], body: enc("{}"), want: "status" },
    { status: 404, headers: [["Content-Type", "text/html"]], body: enc("x"), want: "status" },
    // type and encoding, names in any letter case
    {
      headers: [["Content-Type", "text/html; charset=utf-8"]],
      body: enc("<p>Été</p>"),
      want: { kind: "text", text: "<p>Été</p>" },
    },
    {
      headers: [["CONTENT-TYPE", "Text/HTML"]],
      body: enc("{not json"),
      want: { kind: "text", text: "{not json" },
    },
    {
      headers: [["content-encoding", "gzip"]],
      body: gz('{"code":"200"}'),
      want: { kind: "json", value: { code: "200" } },
    },
    {
      headers: [
        ["Content-Type", "application/json"],
        ["Content-Encoding", "x-gzip"],
      ],
      body: gz('{"名":"北京"}'),
      want: { kind: "json", value: { 名: "北京" } },
    },
    {
      headers: [
        ["Content-Type", "text/html"],
        ["Content-Encoding", "gzip"],
      ],
      body: gz("<b>page</b>"),
      want: { kind: "text", text: "<b>page</b>" },
    },
    {
      headers: [["Content-Encoding", "br"]],
      body: enc('{"plain":true}'),
      want: { kind: "json", value: { plain: true } },
    },
    // what cannot be read
    { headers: [["Content-Encoding", "gzip"]], body: enc('{"a":1}'), want: "unreadable" },
    { headers: [["Content-Encoding", "gzip"]], body: damaged(), want: "unreadable" },
    { headers: [["Content-Encoding", "gzip"]], body: new Uint8Array(0), want: "unreadable" },
    { headers: [], body: enc("<html></html>"), want: "unreadable" },
    { headers: [], body: enc(""), want: "unreadable" },
  ])("$status $headers → $want", async ({ status, headers, body, want }) => {
    serveHttp(fake, () => ({
      status: status ?? 200,
      headers: headers as [string, string][],
      body,
    }));
    const result = await fetchContent(URL);
    if (typeof want === "string") {
      expect(result.ok ? null : result.failure.kind).toBe(want);
    } else {
      expect(result).toEqual({ ok: true, value: want });
    }
  });

  it("fails without throwing when the host refuses the URL", async () => {
    serveHttp(fake, () => {
      throw new HostFailure("url not allowed by the scope");
    });
    const result = await fetchContent("https://elsewhere.example/");
    expect(result).toMatchObject({ ok: false, failure: { kind: "unreachable" } });
  });

  it("fails when the bridge is gone", async () => {
    fake.uninstall();
    expect(await fetchContent(URL)).toMatchObject({ ok: false, failure: { kind: "unreachable" } });
  });

  it("refuses a body over the limit, before and after gunzip", async () => {
    const big = "[" + "0,".repeat(MAX_BODY_BYTES / 2) + "0]";
    serveHttp(fake, (url) =>
      url.endsWith("plain")
        ? { body: big }
        : {
            headers: [["Content-Encoding", "gzip"]],
            body: gzipSync(new TextEncoder().encode(big)),
          },
    );
    for (const url of [`${URL}/plain`, `${URL}/gzip`]) {
      const result = await fetchContent(url);
      expect(result).toMatchObject({ ok: false, failure: { kind: "unreadable" } });
    }
  });
});

describe("scrapeWeatherPage", () => {
  const page = (sunMoon: string) => `<html><script>
    var hid = " 101010100 ";
  </script>
  <div class="current-abstract">
    Sunny, 21°C
  </div><div>other</div>
  <script>window.sunMoon = ${sunMoon};</script></html>`;

  it.each([
    [
      '{"sun":{"rise":"06:05","set":"19:40"},"moon":{"rise":"20:01"}}',
      { hid: "101010100", abstract: "Sunny, 21°C", rise: "06:05", set: "19:40" },
    ],
    [
      '{"sun":{"rise":"5:7","set":"7:05"}}',
      { hid: "101010100", abstract: "Sunny, 21°C", rise: "5:7", set: "7:05" },
    ],
    ['{"moon":{}}', { hid: "101010100", abstract: "Sunny, 21°C", rise: "", set: "" }],
    [
      '{"sun":{"rise":"06:05"}}',
      { hid: "101010100", abstract: "Sunny, 21°C", rise: "06:05", set: "" },
    ],
    [
      '{"sun":{"rise":605,"set":null}}',
      { hid: "101010100", abstract: "Sunny, 21°C", rise: "", set: "" },
    ],
  ])("reads %s", (sunMoon, want) => {
    expect(scrapeWeatherPage(page(sunMoon))).toEqual(want);
    expect(error).not.toHaveBeenCalled();
  });

  it.each([['{"sun":null}'], ["{sun: {rise: '06:05'}}"], ['{"sun":"06:05"}']])(
    "keeps only hid and abstract of %s, and logs why",
    (sunMoon) => {
      expect(scrapeWeatherPage(page(sunMoon))).toEqual({
        hid: "101010100",
        abstract: "Sunny, 21°C",
      });
      expect(error).toHaveBeenCalledWith("JSON 解析错误:", expect.any(Error));
    },
  );

  it.each([
    ["an empty page", "", { hid: "", abstract: "", rise: "", set: "" }],
    [
      "patterns that almost match",
      `var hid="" varhid="2" <div class='current-abstract'>x</div>
       <div class = "current-abstract">y</div> window.sunMoon = {"sun":{"rise":"1:00"}}`,
      { hid: "", abstract: "", rise: "", set: "" },
    ],
    [
      "the first of each and the shortest runs",
      `var  hid="A" var hid="B"
       <div  class="current-abstract" >one
       line two</div></div><div class="current-abstract">second</div>
       window.sunMoon={"sun":{"rise":"6:00","set":"18:00"}}; window.sunMoon={"sun":{"rise":"1:00","set":"2:00"}};`,
      { hid: "A", abstract: "one\n       line two", rise: "6:00", set: "18:00" },
    ],
    [
      "a sun-data brace closed without a semicolon, then one with it",
      'window.sunMoon = {"sun":{"rise":"6:00","set":"18:00"}} ; x = {};',
      null,
    ],
  ])("%s", (_, text, want) => {
    const result = scrapeWeatherPage(text);
    if (want) expect(result).toEqual(want);
    // The lazy run reaches the first "};": that text is not JSON, so the sun data is unreadable.
    else expect(result).toEqual({ hid: "", abstract: "" });
  });
});
