import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { weather } from "../../build-settings";
import { installFakeBridge, type FakeBridge } from "../../host/fake-bridge";
import enUS from "../../locales/en-US";
import type { LocaleTable } from "../../locales/types";
import { GET_CITY_DELAY_MS } from "../../scheduling/city-refresh";
import { serveHttp, type FakeAnswer } from "../../scheduling/fake-http";
import { AppDataStore, buildDefaultAppData, type AppData } from "../../scheduling/settings-store";
import { useCityRefresh } from "../../scheduling/use-city-refresh";
import type { Toast } from "../toast";
import { AnnounceContext } from "../announcer";
import { CityRow } from "./CityRow";

const GEO = `https://${weather.geoHost}`;
const SITE = `https://${weather.siteHost}`;
const KEY = weather.key;

const json = (value: unknown): FakeAnswer => ({
  headers: [["Content-Type", "application/json"]],
  body: JSON.stringify(value),
});

const ROUTES: Record<string, FakeAnswer> = {
  [`${SITE}/en/weather/`]: {
    headers: [["Content-Type", "text/html"]],
    body: 'var hid = "101010100"; <div class="current-abstract">Sunny</div>',
  },
  [`${GEO}/v2/city/lookup?location=101010100&lang=en&key=${KEY}`]: json({
    code: "200",
    location: [{ id: "101010100", name: "Beijing", adm1: "Beijing", country: "China" }],
  }),
  [`${GEO}/v2/city/lookup?location=Paris&lang=en&key=${KEY}`]: json({
    code: "200",
    location: [
      {
        id: "2988507",
        name: "Paris",
        adm1: "Île-de-France",
        country: "France",
        lat: "48.85341",
        lon: "2.34880",
        tz: "Europe/Paris",
      },
      { id: "4717560", name: "Paris", adm1: "Texas", country: "United States" },
    ],
  }),
};

let fake: FakeBridge;
let urls: string[];
let gate: Promise<void> | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge();
  gate = undefined;
  urls = serveHttp(fake, async (url) => {
    await gate;
    return ROUTES[url] ?? { status: 404 };
  });
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function newStore(record: Partial<AppData>): AppDataStore {
  const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false });
  const store = new AppDataStore(defaults, { getItem: () => null, setItem: () => {} });
  store.setData(record);
  return store;
}

const toast: Toast = { error: vi.fn() };

function Row({
  store,
  onCity,
}: {
  store: AppDataStore;
  onCity?: (city: ReturnType<typeof useCityRefresh>) => void;
}) {
  const { data } = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const city = useCityRefresh({ store, toast, locale: enUS });
  onCity?.(city);
  return <CityRow data={data} setData={store.setData} locale={enUS} city={city} />;
}

const box = () => screen.getByRole<HTMLInputElement>("combobox");
const button = () => screen.getByRole<HTMLButtonElement>("button");
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("CityRow", () => {
  it("is disabled with the fixed range, and shows the stored city", () => {
    render(<Row store={newStore({ rcrl: false, city: { id: "1", name: "Texas - Paris" } })} />);
    expect(button().disabled).toBe(true);
    expect(box().disabled).toBe(true);
    expect(box().value).toBe("Texas - Paris");
  });

  it("suggests cities 800 ms after typing, and stores the one picked", async () => {
    const store = newStore({ rcrl: true });
    render(<Row store={store} />);
    fireEvent.change(box(), { target: { value: "Pa" } });
    await wait(300);
    fireEvent.change(box(), { target: { value: "Paris" } });
    expect(box().value).toBe("Paris");
    await wait(GET_CITY_DELAY_MS - 1);
    expect(urls).toEqual([]);
    await wait(1);
    expect(urls).toEqual([`${GEO}/v2/city/lookup?location=Paris&lang=en&key=${KEY}`]);

    fireEvent.mouseDown(box());
    fireEvent.focus(box());
    await wait(0);
    screen.getByText("United States");
    const popup = document.querySelector<HTMLElement>(".ant-select-dropdown");
    expect(popup?.style.width).toBe("252px");
    const option = screen.getByText("Île-de-France - Paris", { selector: "a" });
    fireEvent.click(option);
    await wait(0);

    expect(store.data.city).toEqual({
      id: "2988507",
      name: "Île-de-France - Paris",
      lat: "48.85341",
      lon: "2.34880",
      tz: "Europe/Paris",
    });
    expect(box().value).toBe("Île-de-France - Paris");
    // The picked text differs from the typed one, so it is looked up in turn.
    await wait(GET_CITY_DELAY_MS);
    expect(urls.at(-1)).toBe(
      `${GEO}/v2/city/lookup?location=%C3%8Ele-de-France%20-%20Paris&lang=en&key=${KEY}`,
    );
  });

  it("takes the weather site's city with the pin button, waiting while it looks and saying so", async () => {
    const store = newStore({ rcrl: true });
    let open = () => {};
    gate = new Promise((resolve) => (open = resolve));
    const said: string[] = [];
    render(
      <AnnounceContext.Provider value={(text) => said.push(text)}>
        <Row store={store} />
      </AnnounceContext.Provider>,
    );
    screen.getByText("Search city");
    button().focus();
    fireEvent.click(button());
    await wait(0);
    // Busy, the button keeps its focus and says it is disabled; a second press asks nothing.
    expect(button().getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(button());
    const asked = urls.length;
    fireEvent.click(button());
    await wait(0);
    expect(urls).toHaveLength(asked);
    expect(box().disabled).toBe(true);
    expect(button().querySelector(".anticon-loading")).not.toBeNull();
    expect(said).toEqual(["Looking for your city…"]);

    open();
    await wait(0);
    expect(said).toEqual(["Looking for your city…", "City: Beijing - Beijing"]);
    expect(store.data.city).toEqual({ id: "101010100", name: "Beijing - Beijing" });
    expect(box().value).toBe("Beijing - Beijing");
    expect(button().hasAttribute("aria-disabled")).toBe(false);
    expect(button().querySelector(".anticon-environment")).not.toBeNull();
  });

  it("says under the city, in sun mode, while the times in force are worked out here", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const paris = { id: "2988507", name: "Île-de-France - Paris", lat: "48.85", lon: "2.35" };
    const store = newStore({ rcrl: true, city: paris });
    let city: ReturnType<typeof useCityRefresh> | undefined;
    render(<Row store={store} onCity={(view) => (city = view)} />);
    const note = "Sunrise and sunset calculated on this computer";
    expect(screen.queryByText(note)).toBeNull();
    // The weather site has no page for the city: the sun is worked out from its coordinates.
    act(() => city!.openRc());
    await wait(0);
    screen.getByText(note);
    act(() => store.setData({ rcrl: false }));
    expect(screen.queryByText(note)).toBeNull();
  });
});

it("useCityRefresh keeps its operations across renders and starts from the stored name", () => {
  const store = newStore({ city: { id: "1", name: "Texas - Paris" } });
  const initialProps: { locale: LocaleTable | undefined } = { locale: enUS };
  const { result, rerender } = renderHook(
    ({ locale }) => useCityRefresh({ store, toast, locale }),
    { initialProps },
  );
  const first = result.current;
  act(() => first.setShownCity("typed"));
  rerender({ locale: undefined });
  const { openRc, citiInit, getCity, refreshForLanguage, setShownCity } = result.current;
  const now = [openRc, citiInit, getCity, refreshForLanguage, setShownCity];
  const then = [
    first.openRc,
    first.citiInit,
    first.getCity,
    first.refreshForLanguage,
    first.setShownCity,
  ];
  now.forEach((operation, i) => expect(operation).toBe(then[i]));
  expect(first.shownCity).toBe("Texas - Paris");
  expect(result.current.shownCity).toBe("typed");
});
