import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { weather } from "../build-settings";
import { HostFailure, installFakeBridge, type FakeBridge } from "../host/fake-bridge";
import enUS from "../locales/en-US";
import {
  GET_CITY_DELAY_MS,
  buildCityOptions,
  computedRawTime,
  createCityRefresh,
  type CityActions,
  type CityOption,
} from "./city-refresh";
import { serveHttp, type FakeAnswer } from "./fake-http";
import { AppDataStore, buildDefaultAppData, type AppData } from "./settings-store";
import { sunDay } from "./sun-position";

const GEO = `https://${weather.geoHost}`;
const SITE = `https://${weather.siteHost}`;
const KEY = weather.key;

const html = (body: string): FakeAnswer => ({
  headers: [["Content-Type", "text/html; charset=utf-8"]],
  body,
});
const json = (value: unknown): FakeAnswer => ({
  headers: [["Content-Type", "application/json"]],
  body: JSON.stringify(value),
});
const weatherPage = (hid: string, abstract: string, sun: string) =>
  html(`<script>var hid = "${hid}";</script>
    <div class="current-abstract">${abstract}</div>
    <script>window.sunMoon = ${sun};</script>`);

const BEIJING = { id: "101010100", name: "Beijing", adm1: "Beijing", country: "China" };
const PARIS = { id: "2988507", name: "Paris", adm1: "Île-de-France", country: "France" };

/** The weather service as the tests need it; `routes` overrides single URLs. */
function service(routes: Record<string, FakeAnswer | (() => FakeAnswer | Promise<FakeAnswer>)>) {
  const base: Record<string, FakeAnswer> = {
    [`${SITE}/en/weather/`]: weatherPage("101010100", "Sunny, 21°C", "{}"),
    [`${SITE}/en/weather/101010100.html`]: weatherPage(
      "101010100",
      "Clear",
      '{"sun":{"rise":"6:5","set":"19:40"}}',
    ),
    [`${GEO}/v2/city/lookup?location=101010100&lang=en&key=${KEY}`]: json({
      code: "200",
      location: [BEIJING],
    }),
    [`${GEO}/v2/city/lookup?location=101010100&lang=zh&key=${KEY}`]: json({
      code: "200",
      location: [{ ...BEIJING, name: "北京", adm1: "北京市" }],
    }),
    [`${GEO}/v2/city/lookup?location=Paris&lang=en&key=${KEY}`]: json({
      code: "200",
      location: [PARIS],
    }),
    [`${GEO}/v2/city/top?number=10&lang=en&range=us&key=${KEY}`]: json({
      code: "200",
      topCityList: [{ id: "5128581", name: "New York", adm1: "New York", country: "USA" }],
    }),
    [`${GEO}/v2/city/top?number=10&lang=zh&range=cn&key=${KEY}`]: json({
      code: "200",
      topCityList: [{ ...BEIJING, name: "北京", adm1: "北京市", country: "中国" }],
    }),
  };
  return (url: string) => {
    const route = routes[url] ?? base[url];
    if (!route) return { status: 404 };
    return typeof route === "function" ? route() : route;
  };
}

interface Harness {
  actions: CityActions;
  store: AppDataStore;
  setData: Mock<(update: Partial<AppData>) => void>;
  urls: string[];
  toast: Mock<(text: string, seconds?: number) => void>;
  state: {
    sunBusy: boolean;
    cityBusy: boolean;
    shownCity: string;
    options: CityOption[] | undefined;
    weather: string;
    sunComputed: boolean;
  };
  shown: { value: boolean };
}

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/**
 * The operations over a real store, with the fake service. `controller` plays the theme
 * controller's sun-data response: a stored `city` or `rcrl` starts openRc while sun mode is on.
 */
function setup(
  record: Partial<AppData>,
  routes: Parameters<typeof service>[0] = {},
  controller = false,
): Harness {
  const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false });
  const memory = new Map<string, string>();
  const store = new AppDataStore(defaults, {
    getItem: (key) => memory.get(key) ?? null,
    setItem: (key, value) => memory.set(key, value),
  });
  store.setData(record);
  const setData = vi.fn(store.setData);
  const state: Harness["state"] = {
    sunBusy: false,
    cityBusy: false,
    shownCity: "",
    options: undefined,
    weather: "",
    sunComputed: false,
  };
  const shown = { value: true };
  const toast = vi.fn<(text: string, seconds?: number) => void>();
  const actions = createCityRefresh({
    store: {
      get data() {
        return store.data;
      },
      setData,
    },
    toast: () => ({ error: toast }),
    locale: () => enUS,
    setSunBusy: (busy) => (state.sunBusy = busy),
    setCityBusy: (busy) => (state.cityBusy = busy),
    setShownCity: (text) => (state.shownCity = text),
    setOptions: (options) => (state.options = options),
    setWeather: (text) => (state.weather = text),
    setSunComputed: (computed) => (state.sunComputed = computed),
    pageShown: () => shown.value,
  });
  if (controller) {
    store.subscribe((changed) => {
      if ((changed.includes("city") || changed.includes("rcrl")) && store.data.rcrl) {
        void actions.openRc();
      }
    });
  }
  const urls = serveHttp(fake, service(routes));
  return { actions, store, setData, urls, toast, state, shown };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("openRc", () => {
  it("with no city stored, takes the site's city, then stores its sun times", async () => {
    const h = setup({ rcrl: true }, {}, true);
    const run = h.actions.openRc();
    expect(h.state.sunBusy).toBe(true);
    await run;
    await settle();

    expect(h.urls).toEqual([
      `${SITE}/en/weather/`,
      `${GEO}/v2/city/lookup?location=101010100&lang=en&key=${KEY}`,
      `${SITE}/en/weather/101010100.html`,
    ]);
    expect(h.setData.mock.calls).toEqual([
      [{ city: { id: "101010100", name: "Beijing - Beijing" }, rcrl: true }],
      [{ rawTime: ["6:5", "19:40"], rcrl: true }],
    ]);
    expect(h.state).toMatchObject({
      sunBusy: false,
      cityBusy: false,
      shownCity: "Beijing - Beijing",
      weather: "Clear",
    });
  });

  it.each<[string, FakeAnswer]>([
    ["no sun data", weatherPage("101010100", "Clear", "{}")],
    ["unreadable sun data", weatherPage("101010100", "Clear", "{sun: 1}")],
    ["sun null", weatherPage("101010100", "Clear", '{"sun":null}')],
    ["no sunset", weatherPage("101010100", "Clear", '{"sun":{"rise":"06:05","set":""}}')],
    [
      "times out of range",
      weatherPage("101010100", "Clear", '{"sun":{"rise":"6:05","set":"25:00"}}'),
    ],
  ])("on a page with %s: a message for 3 s, then sun mode off", async (_, page) => {
    const h = setup(
      { rcrl: true, city: { id: "101010100", name: "Beijing - Beijing" } },
      {
        [`${SITE}/en/weather/101010100.html`]: page,
      },
    );
    await h.actions.openRc();
    expect(h.toast).toHaveBeenCalledWith("Failed to get sunrise/sunset data!", 3);
    expect(h.state.sunBusy).toBe(true);
    await vi.advanceTimersByTimeAsync(2999);
    expect(h.store.data.rcrl).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.setData.mock.calls).toEqual([[{ rcrl: false }]]);
    expect(h.state.sunBusy).toBe(false);
  });

  it("with the window hidden: no message, sun mode stays, the flag is lowered", async () => {
    const h = setup(
      { rcrl: true, city: { id: "101010100", name: "Beijing - Beijing" } },
      {
        [`${SITE}/en/weather/101010100.html`]: weatherPage("101010100", "Clear", "{}"),
      },
    );
    h.shown.value = false;
    await h.actions.openRc();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.toast).not.toHaveBeenCalled();
    expect(h.setData).not.toHaveBeenCalled();
    expect(h.state.sunBusy).toBe(false);
  });

  it.each<[string, () => FakeAnswer]>([
    ["a status of 500", () => ({ status: 500 })],
    [
      "a refusal",
      () => {
        throw new HostFailure("url not allowed");
      },
    ],
  ])("after %s stores nothing and shows nothing", async (_, answer) => {
    const h = setup(
      { rcrl: true, city: { id: "101010100", name: "Beijing - Beijing" } },
      {
        [`${SITE}/en/weather/101010100.html`]: answer,
      },
    );
    await h.actions.openRc();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.toast).not.toHaveBeenCalled();
    expect(h.setData).not.toHaveBeenCalled();
    expect(h.state.sunBusy).toBe(false);
  });

  it("lowers the flag when no city can be found", async () => {
    const h = setup({ rcrl: true }, { [`${SITE}/en/weather/`]: html("<p>no hid</p>") }, true);
    await h.actions.openRc();
    expect(h.setData).not.toHaveBeenCalled();
    expect(h.state).toMatchObject({ sunBusy: false, cityBusy: false });
  });

  it("lets only the latest of two overlapping refreshes store", async () => {
    let answerFirst: (answer: FakeAnswer) => void = () => {};
    const h = setup(
      { rcrl: true, city: { id: "1", name: "One" } },
      {
        [`${SITE}/en/weather/1.html`]: () => new Promise((resolve) => (answerFirst = resolve)),
        [`${SITE}/en/weather/2.html`]: weatherPage(
          "2",
          "Two",
          '{"sun":{"rise":"7:00","set":"17:00"}}',
        ),
      },
    );
    const first = h.actions.openRc();
    h.store.setData({ city: { id: "2", name: "Two" } });
    h.setData.mockClear();
    await h.actions.openRc();
    answerFirst(weatherPage("1", "One", '{"sun":{"rise":"5:00","set":"21:00"}}'));
    await first;
    expect(h.setData.mock.calls).toEqual([[{ rawTime: ["7:00", "17:00"], rcrl: true }]]);
    expect(h.state).toMatchObject({ sunBusy: false, weather: "Two" });
  });

  it("does not switch sun mode back on when it was switched off meanwhile", async () => {
    const h = setup({ rcrl: true, city: { id: "101010100", name: "Beijing - Beijing" } });
    const run = h.actions.openRc();
    h.store.setData({ rcrl: false });
    await run;
    expect(h.store.data.rcrl).toBe(false);
    expect(h.store.data.rawTime).toEqual(["6:5", "19:40"]);
  });
});

describe("openRc with the city's coordinates", () => {
  // Beijing at noon on 4 January 2027: the sun rises at about 07:36 and sets at about 17:04.
  const NOON = Date.parse("2027-01-04T04:00:00Z");
  const place = { lat: "39.90499", lon: "116.40529", tz: "Asia/Shanghai" };
  const city = { id: "101010100", name: "Beijing - Beijing", ...place };
  const computed = () =>
    computedRawTime(sunDay({ lat: 39.90499, lon: 116.40529, tz: "Asia/Shanghai" }, NOON));
  const sunPage = (rise: string, set: string) =>
    weatherPage("101010100", "Clear", JSON.stringify({ sun: { rise, set } }));
  const beijingPage = `${SITE}/en/weather/101010100.html`;

  beforeEach(() => {
    vi.setSystemTime(NOON);
    vi.spyOn(console, "log").mockImplementation(() => {});
  });

  it("keeps the site's times when they agree with the sun worked out here", async () => {
    const h = setup({ rcrl: true, city }, { [beijingPage]: sunPage("07:38", "17:02") });
    await h.actions.openRc();
    expect(h.store.data.rawTime).toEqual(["07:38", "17:02"]);
    expect(h.state).toMatchObject({ weather: "Clear", sunComputed: false, sunBusy: false });
  });

  it.each<[string, FakeAnswer | (() => FakeAnswer)]>([
    ["no answer", () => ({ status: 503 })],
    [
      "a refusal",
      () => {
        throw new HostFailure("could not connect");
      },
    ],
    ["a page without sun data", weatherPage("101010100", "Clear", "{}")],
    ["sunrise and sunset swapped", sunPage("17:04", "07:36")],
    ["last month's times", sunPage("06:05", "19:40")],
  ])("after %s stores the computed times, says so once and shows no message", async (_, page) => {
    const h = setup({ rcrl: true, city }, { [beijingPage]: page });
    h.state.weather = "Clear";
    await h.actions.openRc();
    await h.actions.openRc();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.store.data.rawTime).toEqual(computed());
    expect(h.store.data.rcrl).toBe(true);
    expect(h.toast).not.toHaveBeenCalled();
    expect(h.state).toMatchObject({ weather: "", sunComputed: true, sunBusy: false });
    const said = vi
      .mocked(console.log)
      .mock.calls.filter(([line]) => String(line).includes("worked out on this machine"));
    expect(said).toHaveLength(1);
  });

  it("on a day without a sunrise keeps sun mode on in the open window, dark all day", async () => {
    const tromso = {
      id: "3133895",
      name: "Troms - Tromsø",
      lat: "69.6489",
      lon: "18.95508",
      tz: "Europe/Oslo",
    };
    vi.setSystemTime(Date.parse("2027-12-21T11:00:00Z"));
    const h = setup(
      { rcrl: true, city: tromso },
      {
        [`${SITE}/en/weather/3133895.html`]: weatherPage(
          "3133895",
          "Snow",
          '{"sun":{"rise":"","set":""}}',
        ),
      },
    );
    await h.actions.openRc();
    await vi.advanceTimersByTimeAsync(10_000);
    const [rise, set] = h.store.data.rawTime;
    expect(rise).toBe(set);
    expect(h.store.data.rcrl).toBe(true);
    expect(h.toast).not.toHaveBeenCalled();
  });

  it("without coordinates keeps the old times after a failure, as before", async () => {
    const h = setup(
      {
        rcrl: true,
        city: { id: "101010100", name: "Beijing - Beijing" },
        rawTime: ["7:00", "17:00"],
      },
      { [beijingPage]: { status: 503 } },
    );
    await h.actions.openRc();
    expect(h.store.data.rawTime).toEqual(["7:00", "17:00"]);
    expect(h.state.sunComputed).toBe(false);
  });
});

describe("CitiInit", () => {
  it("re-resolves a given id without the start page, and clears the weather text", async () => {
    const h = setup({
      rcrl: true,
      language: "zh_CN",
      city: { id: "101010100", name: "Beijing - Beijing" },
    });
    h.state.weather = "Clear";
    expect(await h.actions.CitiInit("101010100")).toBe(true);
    expect(h.urls).toEqual([`${GEO}/v2/city/lookup?location=101010100&lang=zh&key=${KEY}`]);
    expect(h.setData.mock.calls).toEqual([
      [{ city: { id: "101010100", name: "北京市 - 北京" }, rcrl: true }],
    ]);
    expect(h.state).toMatchObject({ cityBusy: false, shownCity: "北京市 - 北京", weather: "" });
  });

  it("keeps the coordinates and zone the look-up gives, for the city and for each suggestion", async () => {
    const located = { ...BEIJING, lat: "39.90499", lon: "116.40529", tz: "Asia/Shanghai" };
    const h = setup(
      { rcrl: true, city: { id: "101010100", name: "Beijing - Beijing" } },
      {
        [`${GEO}/v2/city/lookup?location=101010100&lang=en&key=${KEY}`]: json({
          code: "200",
          location: [located, { ...PARIS, lat: "north", lon: "2.35" }],
        }),
      },
    );
    expect(await h.actions.CitiInit("101010100")).toBe(true);
    expect(h.store.data.city).toEqual({
      id: "101010100",
      name: "Beijing - Beijing",
      lat: "39.90499",
      lon: "116.40529",
      tz: "Asia/Shanghai",
    });
    const options = await buildCityOptions("101010100", { language: "en_US" });
    expect(options?.map((option) => option.place)).toEqual([
      { lat: "39.90499", lon: "116.40529", tz: "Asia/Shanghai" },
      undefined,
    ]);
  });

  it.each<[string, Partial<AppData>, Parameters<typeof service>[0]]>([
    ["an empty language", { language: "" }, {}],
    ["a start page without hid", {}, { [`${SITE}/en/weather/`]: html("<p></p>") }],
    ["a failed start page", {}, { [`${SITE}/en/weather/`]: { status: 503 } }],
    [
      "a look-up with no location",
      {},
      {
        [`${GEO}/v2/city/lookup?location=101010100&lang=en&key=${KEY}`]: json({
          code: "200",
          location: [],
        }),
      },
    ],
    [
      "a look-up whose records lack adm1 or name",
      {},
      {
        [`${GEO}/v2/city/lookup?location=101010100&lang=en&key=${KEY}`]: json({
          code: "200",
          location: [
            { id: "101010100", name: "Beijing", country: "China" },
            { id: "101010100", adm1: "Beijing", name: "", country: "China" },
          ],
        }),
      },
    ],
    [
      "a look-up answering no",
      {},
      {
        [`${GEO}/v2/city/lookup?location=101010100&lang=en&key=${KEY}`]: json({
          code: "404",
          location: [BEIJING],
        }),
      },
    ],
  ])("stores nothing after %s", async (_, record, routes) => {
    const h = setup({ rcrl: true, ...record }, routes);
    expect(await h.actions.CitiInit()).toBe(false);
    expect(h.setData).not.toHaveBeenCalled();
    expect(h.state).toMatchObject({ cityBusy: false, shownCity: "" });
  });
});

describe("getCity", () => {
  it("looks up only the last of five quick texts, 800 ms after it", async () => {
    const h = setup({});
    for (const text of ["P", "Pa", "Par", "Pari", "Paris"]) {
      h.actions.getCity(text);
      await vi.advanceTimersByTimeAsync(150);
    }
    await vi.advanceTimersByTimeAsync(GET_CITY_DELAY_MS - 150 - 1);
    expect(h.urls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.urls).toEqual([`${GEO}/v2/city/lookup?location=Paris&lang=en&key=${KEY}`]);
    expect(h.state.options).toEqual([
      { value: "Île-de-France - Paris", key: "2988507", country: "France" },
    ]);
  });

  it("lists the region's top cities for an empty text", async () => {
    const h = setup({});
    h.actions.getCity("");
    await vi.advanceTimersByTimeAsync(GET_CITY_DELAY_MS);
    expect(h.urls).toEqual([`${GEO}/v2/city/top?number=10&lang=en&range=us&key=${KEY}`]);
    expect(h.state.options).toEqual([
      { value: "New York - New York", key: "5128581", country: "USA" },
    ]);
  });

  it("keeps the list when the look-up gets no answer, and empties it on the service's no", async () => {
    const h = setup(
      {},
      {
        [`${GEO}/v2/city/lookup?location=Paris&lang=en&key=${KEY}`]: () => {
          throw new HostFailure("connection reset");
        },
        [`${GEO}/v2/city/lookup?location=x&lang=en&key=${KEY}`]: json({ code: "204" }),
      },
    );
    h.state.options = [{ value: "kept", key: "1", country: "" }];
    h.actions.getCity("Paris");
    await vi.advanceTimersByTimeAsync(GET_CITY_DELAY_MS);
    expect(h.state.options).toEqual([{ value: "kept", key: "1", country: "" }]);
    expect(console.error).toHaveBeenCalledWith("city look-up failed:", expect.anything());
    h.actions.getCity("x");
    await vi.advanceTimersByTimeAsync(GET_CITY_DELAY_MS);
    expect(h.state.options).toEqual([]);
  });
});

describe("buildCityOptions", () => {
  it.each([
    ["no language", "", undefined, []],
    ["a language without region", "en", undefined, []],
    [
      "entries without id, adm1 or name, and repeated ids",
      "en_US",
      json({
        code: "200",
        location: [
          BEIJING,
          { name: "no id", adm1: "x" },
          { ...PARIS, adm1: undefined },
          { ...PARIS, name: 7 },
          BEIJING,
          null,
        ],
      }),
      [{ value: "Beijing - Beijing", key: "101010100", country: "China" }],
    ],
    ["a location list that is not a list", "en_US", json({ code: "200", location: {} }), []],
  ])("with %s", async (_, language, answer, options) => {
    const urls = serveHttp(fake, () => answer ?? { status: 500 });
    expect(await buildCityOptions(answer ? "Beijing" : "", { language })).toEqual(options);
    if (!answer) expect(urls).toEqual([]);
  });
});

describe("refreshForLanguage", () => {
  it("in sun mode re-resolves the city in the new language and lists its top cities", async () => {
    const h = setup({ rcrl: true, city: { id: "101010100", name: "Beijing - Beijing" } }, {}, true);
    h.store.setData({ language: "zh_CN" });
    h.setData.mockClear();
    h.actions.refreshForLanguage();
    await vi.advanceTimersByTimeAsync(GET_CITY_DELAY_MS);
    expect(h.urls).toEqual([
      `${GEO}/v2/city/lookup?location=101010100&lang=zh&key=${KEY}`,
      `${SITE}/weather/101010100.html`,
      `${GEO}/v2/city/top?number=10&lang=zh&range=cn&key=${KEY}`,
    ]);
    expect(h.store.data.city).toEqual({ id: "101010100", name: "北京市 - 北京" });
    expect(h.state.options).toEqual([
      { value: "北京市 - 北京", key: "101010100", country: "中国" },
    ]);
  });

  it("with the fixed range only lists the top cities", async () => {
    const h = setup(
      { rcrl: false, city: { id: "101010100", name: "Beijing - Beijing" } },
      {},
      true,
    );
    h.store.setData({ language: "zh_CN" });
    h.setData.mockClear();
    h.actions.refreshForLanguage();
    await vi.advanceTimersByTimeAsync(GET_CITY_DELAY_MS);
    expect(h.urls).toEqual([`${GEO}/v2/city/top?number=10&lang=zh&range=cn&key=${KEY}`]);
    expect(h.setData).not.toHaveBeenCalled();
  });
});
