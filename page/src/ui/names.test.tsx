// What a screen reader hears for each control of the window, in each language: every name comes
// from that language's table (the language menu's button names the language in its own words),
// and no control is left without one or with the toolkit's English.
import { cleanup, render, screen } from "@testing-library/react";
import ConfigProvider from "antd/es/config-provider";
import type { ReactNode } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../host/fake-bridge";
import { LANGUAGES, LOCALE_LOADERS, languageLabel } from "../locales";
import { LanguageMenu } from "../locales/language-menu";
import type { LocaleTable } from "../locales/types";
import { buildDefaultAppData, type AppData } from "../scheduling/settings-store";
import type { CityRefreshView } from "../scheduling/use-city-refresh";
import { AboutPanel } from "./about/AboutPanel";
import { buildThemeConfig } from "./appearance/theme-config";
import { CityRow } from "./settings/CityRow";
import { SettingsPanel } from "./settings/SettingsPanel";
import { TitleBar } from "./titlebar/TitleBar";
import { UpdateDialog } from "./update/UpdateDialog";

const ROLES = [
  "button",
  "switch",
  "radio",
  "radiogroup",
  "slider",
  "combobox",
  "textbox",
  "link",
  "group",
  "dialog",
] as const;

/** Every control on the page as "role: name", in document order per role. */
function heard(): string[] {
  return ROLES.flatMap((role) => {
    const names: string[] = [];
    screen.queryAllByRole(role, {
      name: (name) => {
        names.push(`${role}: ${name}`);
        return true;
      },
    });
    return names;
  });
}

const city = {
  options: [],
  shownCity: "",
  cityBusy: false,
  sunBusy: false,
  weather: "",
  getCity: () => {},
  setShownCity: () => {},
  citiInit: () => {},
  openRc: () => {},
  refreshForLanguage: () => {},
} as unknown as CityRefreshView;

function Window({ t, language, data }: { t: LocaleTable; language: string; data: AppData }) {
  const setData = () => {};
  const wrap = (node: ReactNode) => (
    <ConfigProvider theme={buildThemeConfig(false, "Default", false)}>{node}</ConfigProvider>
  );
  return wrap(
    <>
      <TitleBar locale={t} themeDack={false} spinning={false} setSpinning={() => {}} />
      <SettingsPanel
        data={data}
        setData={setData}
        locale={t}
        toast={{ error: () => {} }}
        isWindows11={false}
        Language={<LanguageMenu language={language} setData={setData} />}
        cityRow={<CityRow data={data} setData={setData} locale={t} city={city} />}
        sunBusy={false}
        autostartBusy={false}
        setAutostartBusy={() => {}}
      />
      <AboutPanel locale={t} version="1.5.1" Weather="" />
    </>,
  );
}

// Drawn on its own: in tests the toolkit gives every control the same id, and the dialog's name
// would be taken from the city box's label.
function Dialog({ t }: { t: LocaleTable }) {
  return (
    <ConfigProvider theme={buildThemeConfig(false, "Default", false)}>
      <UpdateDialog
        open
        info={{ latestVersion: "1.6.0", releaseNotes: "- faster", releaseUrl: "https://x.test/r" }}
        locale={t}
        onSkip={() => {}}
        onClose={() => {}}
      />
    </ConfigProvider>
  );
}

/** What each control should be called, from the table `t`, with sun mode on or off. */
function expected(t: LocaleTable, language: string, sunMode: boolean): string[] {
  const { main, a11y, upModal, doc } = t;
  return [
    `button: ${a11y.minimize}`,
    `button: ${a11y.close}`,
    `button: ${languageLabel(language)}`,
    ...(sunMode ? [`button: ${a11y.deviationHelp}`, `button: ${a11y.locate}`] : []),
    `button: ${doc[2]}`,
    `button: ${a11y.close}`,
    `button: ${upModal.noText}`,
    `button: ${upModal.okText} (Gitee)`,
    `button: ${upModal.okText} (GitHub)`,
    `switch: ${main.open}`,
    `switch: ${main.TabsOptionA}`,
    `switch: ${main.Autostart}`,
    `switch: ${main.StartShow}`,
    `radio: ${a11y.dark}`,
    `radio: ${a11y.light}`,
    `radio: ${main.Default}`,
    `radio: ${main.Mica}`,
    `radio: ${main.Acrylic}`,
    `radiogroup: ${a11y.mode}`,
    `radiogroup: ${main.winBgEffect}`,
    ...(sunMode
      ? [`slider: ${a11y.deviation}`, `combobox: ${a11y.citySearch}`]
      : [`textbox: ${a11y.rangeStart}`, `textbox: ${a11y.rangeEnd}`, `button: ${a11y.rangeClear}`]),
    "link: GitHub",
    "link: Gitee",
    `group: ${main.language}`,
    ...(sunMode
      ? [`group: ${main.citiTitle}`, `group: ${main.deviationTitle}`]
      : [`group: ${main.TabsOptionB}`]),
    `group: ${main.winBgEffect}`,
    `dialog: ${upModal.title}1.6.0`,
  ];
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

const defaults = buildDefaultAppData({ autostart: false, language: "en-US", isWindows11: false });

it.each(LANGUAGES.flatMap(({ key }) => [true, false].map((sunMode) => [key, sunMode] as const)))(
  "%s, sun mode %s: every control is named from the table",
  async (language, sunMode) => {
    const t = await LOCALE_LOADERS[language]();
    const data = { ...defaults, language, rcrl: sunMode };
    render(<Window t={t} language={language} data={data} />);
    const names = heard();
    cleanup();
    render(<Dialog t={t} />);
    names.push(...heard());
    expect(
      names.filter((name) => /: $/.test(name)),
      "controls without a name",
    ).toEqual([]);
    // A name is read with its surrounding white space dropped (zh's credit line starts with one).
    const wanted = expected(t, language, sunMode).map((line) => line.replace(/: +/, ": ").trim());
    expect(names.sort()).toEqual(wanted.sort());
  },
  20_000,
);
