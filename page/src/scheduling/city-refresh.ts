// The sun-mode half of the settings: the city search's suggestions, locating or re-resolving the
// city (`CitiInit`), and refreshing its sunrise and sunset (`openRc`). The theme controller calls
// the last two; the city row calls all of them. They read the record afresh each time they run,
// and hand their visible state (busy flags, the shown city text, suggestions, weather text) to the
// setters they are given, so the same code runs with the window shown or hidden in the tray.

import type { LocaleTable } from "../locales/types";
import type { Toast } from "../ui/toast";
import { parseClock } from "./daily-task-scheduler";
import type { AppData, AppDataStore, City } from "./settings-store";
import { clockDistance, readPlace, sunDay, type SunDay } from "./sun-position";
import { fetchWeatherPage, lookupCity, type Failure } from "./sun-times-client";

/** What the theme controller needs: the sun-data refresh and re-resolving the city. */
export interface CityRefresh {
  /** Fetches the stored city's sunrise and sunset and stores them as `rawTime`. */
  openRc: () => void;
  /** Re-resolves the city of this id (the weather site's own city when empty) and stores it. */
  citiInit: (cityId: string) => void;
}

/** Quiet time after the last change of the search text before the look-up is sent. */
export const GET_CITY_DELAY_MS = 800;
/** How long the failed sun-data message stays before sun mode is switched off. */
export const SUN_ERROR_SECONDS = 3;
/** Site times further than this from the sun worked out here are not believed. */
export const SITE_TIME_TOLERANCE_MINUTES = 30;

/** One suggestion of the city search. */
export interface CityOption {
  /** The display text stored as the city's name: adm1, " - ", name. */
  value: string;
  /** The service's location id. */
  key: string;
  country: string;
  /** The location's coordinates and zone, as the look-up gave them; absent when it gave none. */
  place?: Pick<City, "lat" | "lon" | "tz">;
}

interface LocationRecord {
  id?: unknown;
  name?: unknown;
  adm1?: unknown;
  country?: unknown;
  lat?: unknown;
  lon?: unknown;
  tz?: unknown;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** How a location is shown and stored: "adm1 - name". */
export function displayName(location: LocationRecord): string {
  return `${text(location.adm1)} - ${text(location.name)}`;
}

/**
 * The coordinates and zone of a location, kept as the look-up's texts so that the stored city
 * holds what the service said; none unless both coordinates read.
 */
export function placeOf(location: LocationRecord): Pick<City, "lat" | "lon" | "tz"> | undefined {
  if (!readPlace(location.lat, location.lon, location.tz)) return undefined;
  const place: Pick<City, "lat" | "lon" | "tz"> = {
    lat: text(location.lat),
    lon: text(location.lon),
  };
  if (text(location.tz) !== "") place.tz = text(location.tz);
  return place;
}

/**
 * The sun of the stored city's local day at `now`, worked out here from its coordinates; null
 * for a city stored without them.
 */
export function citySun(city: unknown, now: number): SunDay | null {
  const { lat, lon, tz } = (city ?? {}) as Partial<City>;
  const place = readPlace(lat, lon, tz);
  return place ? sunDay(place, now) : null;
}

/** The record's sunrise and sunset for a sun worked out here, as the weather site would write them. */
export function computedRawTime(sun: SunDay): [string, string] {
  // A day without a sunrise is a day of no length at noon, which sun mode keeps dark; a day
  // without a sunset runs from the first minute to the last, which it keeps light.
  if (sun.kind === "polar-night") return [sun.noon, sun.noon];
  if (sun.kind === "polar-day") return ["00:00", "23:59"];
  return [sun.rise, sun.set];
}

/**
 * Whether the site's sunrise and sunset are each within the tolerance of the sun worked out here
 * (of its noon on a day it does not rise, of its lowest point on a day it does not set). A sunset
 * after midnight is early on the dial for both, so it is no sign of swapped times.
 */
export function siteAgrees(rise: string, set: string, sun: SunDay): boolean {
  // Only a day without a sunset is measured against something other than what is stored.
  const [wantRise, wantSet] =
    sun.kind === "polar-day" ? [sun.midnight, sun.midnight] : computedRawTime(sun);
  return (
    clockDistance(rise, wantRise) <= SITE_TIME_TOLERANCE_MINUTES &&
    clockDistance(set, wantSet) <= SITE_TIME_TOLERANCE_MINUTES
  );
}

/** The stored city's id, whatever the stored record holds. */
function storedCityId(data: AppData): string {
  return text((data.city as Partial<City> | null | undefined)?.id);
}

/**
 * The records of a look-up that can be shown and stored: an id, a name and an adm1, each a
 * non-empty text. A record short of one would be stored as a city called " - Paris" or
 * "Île-de-France - ", and a suggestion without an id could never be stored at all.
 */
function locations(list: unknown): LocationRecord[] {
  if (!Array.isArray(list)) return [];
  return (list as unknown[]).filter((entry): entry is LocationRecord => {
    if (typeof entry !== "object" || entry === null) return false;
    const { id, name, adm1 } = entry as LocationRecord;
    return text(id) !== "" && text(name) !== "" && text(adm1) !== "";
  });
}

/** Only the service's "no" counts as an empty list; a request that got no answer keeps the list. */
function isAnswerNo(failure: Failure): boolean {
  return failure.kind === "status" || failure.kind === "no-region";
}

/**
 * The suggestions for `search` (the top cities of the language's region when empty). Null when
 * the look-up got no readable answer: the list on show should stay as it is.
 */
export async function buildCityOptions(
  search: string,
  record: Pick<AppData, "language">,
): Promise<CityOption[] | null> {
  const language = text(record.language);
  if (language === "") return [];
  const answer = await lookupCity(search, language);
  if (!answer.ok) {
    if (isAnswerNo(answer.failure)) return [];
    console.error("city look-up failed:", answer.failure);
    return null;
  }
  const { code, location, topCityList } = answer.value;
  if (code !== "200") return [];
  const seen = new Set<string>();
  const options: CityOption[] = [];
  for (const entry of locations(location === undefined ? topCityList : location)) {
    const key = text(entry.id);
    // The list is keyed by id; a repeated entry would be a second row with the same key.
    if (seen.has(key)) continue;
    seen.add(key);
    const option: CityOption = { value: displayName(entry), key, country: text(entry.country) };
    const place = placeOf(entry);
    if (place) option.place = place;
    options.push(option);
  }
  return options;
}

export interface CityRefreshDeps {
  store: Pick<AppDataStore, "data" | "setData">;
  /** The page's toasts and the current texts, read when they are needed. */
  toast: () => Toast;
  locale: () => LocaleTable | undefined;
  setSunBusy: (busy: boolean) => void;
  setCityBusy: (busy: boolean) => void;
  setShownCity: (text: string) => void;
  setOptions: (options: CityOption[]) => void;
  setWeather: (text: string) => void;
  /** Whether the sun times in force were worked out here rather than read from the site. */
  setSunComputed?: (computed: boolean) => void;
  /** Whether the times in force were worked out here when this refresh was made. */
  sunComputed?: boolean;
  /** Whether the window's content is on screen; a hidden page shows no message. */
  pageShown?: () => boolean;
}

export interface CityActions {
  /** Refreshes the stored city's sunrise and sunset; resolves when this run has finished. */
  openRc: () => Promise<void>;
  /** Locates the city (`id`, or the weather site's own when empty); true when it stored one. */
  CitiInit: (id?: string) => Promise<boolean>;
  /** Starts the debounced look-up of `search`: only the last text of a quick run is looked up. */
  getCity: (search?: string) => void;
  /** After a change of language: the new language's top cities, and in sun mode the city's name. */
  refreshForLanguage: () => void;
  /** Drops the pending look-up and the pending end of sun mode; for when the page goes away. */
  cancel: () => void;
}

const documentShown = () => document.visibilityState === "visible";

export function createCityRefresh(deps: CityRefreshDeps): CityActions {
  const { store, setSunBusy, setCityBusy, setShownCity, setOptions, setWeather } = deps;
  const pageShown = deps.pageShown ?? documentShown;
  // Whether the times last stored were worked out here: the console hears of a change of source
  // once, not at every refresh.
  let computedInForce = deps.sunComputed ?? false;
  const setComputed = (computed: boolean) => {
    computedInForce = computed;
    deps.setSunComputed?.(computed);
  };

  // Each operation numbers its runs. Runs may overlap (two quick changes of the city, a daily
  // task during a language change); only the latest may store its answer or lower its busy
  // flag, so an answer that arrives late cannot overwrite a newer one.
  let sunRun = 0;
  let cityRun = 0;
  let optionsRun = 0;
  let lookupTimer: ReturnType<typeof setTimeout> | undefined;
  let sunOffTimer: ReturnType<typeof setTimeout> | undefined;

  // Sun mode is stored as on together with what an operation found. When the user has switched
  // it off while the request was out, the answer must not switch it back on.
  const keepSunMode = (): Partial<AppData> => (store.data.rcrl === false ? {} : { rcrl: true });

  const actions: CityActions = {
    async openRc() {
      const run = ++sunRun;
      const latest = () => run === sunRun;
      setSunBusy(true);
      const data = store.data;
      const id = storedCityId(data);
      if (id === "") {
        // A stored city starts this refresh again, and that run lowers the flag.
        const stored = await actions.CitiInit();
        if (!stored && latest()) setSunBusy(false);
        return;
      }
      const page = await fetchWeatherPage(id, text(data.language));
      if (!latest()) return;
      const sun = citySun(data.city, Date.now());
      const { rise, set, abstract } = page.ok ? page.value : { rise: "", set: "", abstract: "" };
      // A time that does not read as one would leave the range stuck on the old times.
      const readable = !!rise && !!set && !!parseClock(rise) && !!parseClock(set);
      if (readable && (!sun || siteAgrees(rise, set, sun))) {
        store.setData({ rawTime: [rise, set], ...keepSunMode() });
        setSunBusy(false);
        setWeather(abstract);
        setComputed(false);
        return;
      }
      if (sun) {
        // The city's own sun, worked out here, stands in for an answer that is missing or wrong.
        const rawTime = computedRawTime(sun);
        if (!computedInForce) {
          const why = !page.ok
            ? page.failure
            : readable
              ? `the site's ${rise} - ${set} is more than ${SITE_TIME_TOLERANCE_MINUTES} minutes off`
              : "the weather page has no sunrise and sunset";
          console.log("sun mode: sunrise and sunset worked out on this machine:", rawTime, why);
        }
        store.setData({ rawTime, ...keepSunMode() });
        setSunBusy(false);
        setWeather("");
        setComputed(true);
        return;
      }
      if (!page.ok) {
        console.error("could not fetch the weather page:", page.failure);
        setSunBusy(false);
        return;
      }
      if (!pageShown()) {
        // Nobody would see the message; the stored times stay in use until the next refresh.
        console.error("the weather page has no sunrise and sunset:", { rise, set });
        setSunBusy(false);
        return;
      }
      const message = deps.locale()?.main.TabsOptionAError;
      if (message) deps.toast().error(message, SUN_ERROR_SECONDS);
      clearTimeout(sunOffTimer);
      sunOffTimer = setTimeout(() => {
        sunOffTimer = undefined;
        // A refresh started meanwhile (another city, sun mode on again) decides instead.
        if (!latest()) return;
        store.setData({ rcrl: false });
        setSunBusy(false);
      }, SUN_ERROR_SECONDS * 1000);
    },

    async CitiInit(id) {
      const run = ++cityRun;
      setCityBusy(true);
      try {
        const language = text(store.data.language);
        if (language === "") return false;
        let hid = id ?? "";
        let abstract = "";
        if (hid === "") {
          const page = await fetchWeatherPage("", language);
          if (!page.ok) {
            console.error("could not fetch the weather start page:", page.failure);
            return false;
          }
          ({ hid, abstract } = page.value);
        }
        if (hid === "") return false;
        const answer = await lookupCity(hid, language);
        if (run !== cityRun) return false;
        if (!answer.ok) {
          console.error("city look-up failed:", answer.failure);
          return false;
        }
        const [first] = answer.value.code === "200" ? locations(answer.value.location) : [];
        if (!first) return false;
        const name = displayName(first);
        setShownCity(name);
        store.setData({ city: { id: text(first.id), name, ...placeOf(first) }, ...keepSunMode() });
        setWeather(abstract);
        return true;
      } finally {
        if (run === cityRun) setCityBusy(false);
      }
    },

    getCity(search = "") {
      clearTimeout(lookupTimer);
      lookupTimer = setTimeout(() => {
        lookupTimer = undefined;
        const run = ++optionsRun;
        void buildCityOptions(search, store.data).then((options) => {
          if (options !== null && run === optionsRun) setOptions(options);
        });
      }, GET_CITY_DELAY_MS);
    },

    refreshForLanguage() {
      actions.getCity("");
      if (store.data.rcrl === true) void actions.CitiInit(storedCityId(store.data));
    },

    cancel() {
      clearTimeout(lookupTimer);
      clearTimeout(sunOffTimer);
      lookupTimer = undefined;
      sunOffTimer = undefined;
    },
  };
  return actions;
}
