// The city selection and sun-data refresh as a hook of the root view: its state lives as long as
// the page, the window hidden in the tray included. The operations are made once and keep their
// identity across renders, since the theme controller takes them when it is built; they read the
// record from the store and the toast and texts through refs, so they always see the latest.

import { useEffect, useRef, useState } from "react";
import type { LocaleTable } from "../locales/types";
import type { Toast } from "../ui/toast";
import { createCityRefresh, type CityOption, type CityRefresh } from "./city-refresh";
import type { AppDataStore } from "./settings-store";

export interface CityRefreshInput {
  store: AppDataStore;
  toast: Toast;
  /** The current texts; undefined while the first table loads. */
  locale: LocaleTable | undefined;
  /** The weather summary to start from: the page before this one had it. */
  weather?: string | undefined;
  /** Whether the sun times in force were worked out here, as the page before this one knew. */
  sunComputed?: boolean | undefined;
}

export interface CityRefreshView extends CityRefresh {
  /** Refreshes the stored city's sunrise and sunset. Stable. */
  openRc: () => void;
  /** Locates the city of `id`, or the weather site's own city for an empty id. Stable. */
  citiInit: (id: string) => void;
  /** Takes the weather site's own city: the name stored, or null when none was. Stable. */
  locate: () => Promise<string | null>;
  /** The debounced look-up behind the city search's suggestions. Stable. */
  getCity: (search?: string) => void;
  /** To call when `language` changes (not at start). Stable. */
  refreshForLanguage: () => void;
  /** The sun-data refresh is running: the busy indicator of the sun-mode switch. */
  sunBusy: boolean;
  /** Locating the city is running: the city row's controls wait. */
  cityBusy: boolean;
  /** The text in the city search box. */
  shownCity: string;
  setShownCity: (text: string) => void;
  /** The city search's suggestions; empty until the user types or the language changes. */
  options: CityOption[];
  /** The weather summary of the city's page. */
  weather: string;
  /** The sun times in force were worked out on the machine, not read from the weather site. */
  sunComputed: boolean;
}

function storedCityName(store: AppDataStore): string {
  const name = (store.data.city as { name?: unknown } | null | undefined)?.name;
  return typeof name === "string" ? name : "";
}

export function useCityRefresh({
  store,
  toast,
  locale,
  weather: startWeather = "",
  sunComputed: startComputed = false,
}: CityRefreshInput): CityRefreshView {
  const [sunBusy, setSunBusy] = useState(false);
  const [cityBusy, setCityBusy] = useState(false);
  const [shownCity, setShownCity] = useState(() => storedCityName(store));
  const [options, setOptions] = useState<CityOption[]>([]);
  const [weather, setWeather] = useState(startWeather);
  const [sunComputed, setSunComputed] = useState(startComputed);

  const toastRef = useRef(toast);
  const localeRef = useRef(locale);
  useEffect(() => {
    toastRef.current = toast;
    localeRef.current = locale;
  }, [toast, locale]);

  // The toast and texts are read through their refs when an operation runs, never in a render.
  // eslint-disable-next-line react-hooks/refs
  const [operations] = useState(() => {
    const actions = createCityRefresh({
      store,
      toast: () => toastRef.current,
      locale: () => localeRef.current,
      setSunBusy,
      setCityBusy,
      setShownCity,
      setOptions,
      setWeather,
      setSunComputed,
      sunComputed: startComputed,
    });
    return {
      actions,
      openRc: () => void actions.openRc(),
      citiInit: (id: string) => void actions.CitiInit(id),
      locate: async () => ((await actions.CitiInit("")) ? (store.data.city?.name ?? "") : null),
      getCity: actions.getCity,
      refreshForLanguage: actions.refreshForLanguage,
    };
  });
  useEffect(() => operations.actions.cancel, [operations]);

  return {
    openRc: operations.openRc,
    citiInit: operations.citiInit,
    locate: operations.locate,
    getCity: operations.getCity,
    refreshForLanguage: operations.refreshForLanguage,
    sunBusy,
    cityBusy,
    shownCity,
    setShownCity,
    options,
    weather,
    sunComputed,
  };
}
