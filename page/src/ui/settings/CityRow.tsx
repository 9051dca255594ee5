import EnvironmentOutlined from "@ant-design/icons/EnvironmentOutlined";
import LoadingOutlined from "@ant-design/icons/LoadingOutlined";
import AutoComplete from "antd/es/auto-complete";
import Button from "antd/es/button";
import Flex from "antd/es/flex";
import Link from "antd/es/typography/Link";
import Text from "antd/es/typography/Text";
import { useMemo, type ReactNode } from "react";
import type { LocaleTable } from "../../locales/types";
import type { CityOption } from "../../scheduling/city-refresh";
import type { AppData } from "../../scheduling/settings-store";
import type { useCityRefresh } from "../../scheduling/use-city-refresh";
import { useAnnounce } from "../announcer";

/** Width of the suggestion list. */
export const CITY_LIST_WIDTH = 252;

export interface CityRowProps {
  data: AppData;
  setData: (update: Partial<AppData>) => void;
  locale: LocaleTable | undefined;
  city: ReturnType<typeof useCityRefresh>;
}

interface CityChoice {
  value: string;
  key: string;
  place: CityOption["place"];
  label: ReactNode;
}

/**
 * The city of sun mode: a button that takes the city the weather site itself shows, and a search
 * box whose suggestions come from the weather service's look-up. Under them, in small text, a
 * word that the sun times in force were worked out on the machine, while they are.
 */
export function CityRow({ data, setData, locale, city }: CityRowProps) {
  const off = data.rcrl !== true || city.cityBusy;
  const { getCity, setShownCity } = city;
  const announce = useAnnounce();
  const locate = () => {
    announce(locale?.a11y.locating ?? "");
    // What came of it, said once it is known: the city found, or that none was.
    void city
      .locate()
      .then((name) =>
        announce(
          name === null
            ? (locale?.a11y.notLocated ?? "")
            : `${locale?.main.citiTitle ?? ""}: ${name}`,
        ),
      );
  };

  const choices = useMemo<CityChoice[]>(
    () =>
      city.options.map((option) => ({
        value: option.value,
        key: option.key,
        place: option.place,
        label: (
          <Flex justify="space-between" gap={8}>
            <span>{option.country}</span>
            <Link>{` ${option.value}`}</Link>
          </Flex>
        ),
      })),
    [city.options],
  );

  const row = (
    <Flex gap={4} align="center">
      <Button
        aria-label={locale?.a11y.locate}
        icon={
          city.cityBusy ? <LoadingOutlined spin aria-hidden /> : <EnvironmentOutlined aria-hidden />
        }
        // Busy, the button keeps the focus it was pressed with: it says so and ignores presses.
        disabled={data.rcrl !== true}
        aria-disabled={city.cityBusy || undefined}
        aria-busy={city.cityBusy || undefined}
        onClick={() => {
          if (!city.cityBusy) locate();
        }}
      />
      <AutoComplete<string, CityChoice>
        options={choices}
        value={city.shownCity}
        placeholder={locale?.main.citiPlaceholder}
        aria-label={locale?.a11y.citySearch}
        variant="filled"
        disabled={off}
        popupMatchSelectWidth={CITY_LIST_WIDTH}
        // The service has already matched the text, in any script: "beijing" finds 北京.
        showSearch={{ filterOption: false }}
        style={{ flex: 1, minWidth: 0 }}
        onChange={(text) => {
          // Typing, and also picking a suggestion whose text differs from the box's.
          setShownCity(text);
          getCity(text);
        }}
        onSelect={(value, option) => {
          setData({ city: { id: option.key, name: value, ...option.place } });
          setShownCity(value);
        }}
      />
    </Flex>
  );
  if (!city.sunComputed || data.rcrl !== true) return row;
  return (
    <Flex vertical gap={2}>
      {row}
      <Text type="secondary" style={{ fontSize: 12, lineHeight: "16px", textAlign: "start" }}>
        {locale?.main.sunComputed}
      </Text>
    </Flex>
  );
}
