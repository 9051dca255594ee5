// Everything the settings window draws, with the toolkit it is drawn with. The root view loads
// this module when the window is first shown: the page spends most of its life hidden in the tray,
// running only the scheduling core, and need not hold the toolkit's code until someone looks.
import LoadingOutlined from "@ant-design/icons/LoadingOutlined";
import ConfigProvider from "antd/es/config-provider";
import Flex from "antd/es/flex";
import Layout from "antd/es/layout";
import message from "antd/es/message";
import Spin from "antd/es/spin";
import { useEffect, useMemo, useRef, type RefObject } from "react";
import { LanguageMenu } from "../locales/language-menu";
import type { ThemeControllerView } from "../scheduling/use-theme-controller";
import { AboutPanel } from "./about/AboutPanel";
import { AnnounceContext, useAnnouncer, type Announce } from "./announcer";
import { useMoreContrast } from "./appearance/contrast";
import { buildThemeConfig } from "./appearance/theme-config";
import { useFocusKept } from "./focus-kept";
import { useNamesKey } from "./names-key";
import { CityRow } from "./settings/CityRow";
import { SettingsPanel, rangeText } from "./settings/SettingsPanel";
import { TitleBar } from "./titlebar/TitleBar";
import type { Toast } from "./toast";
import { UpdateLine } from "./update/UpdateLine";

/** Takes the toolkit's live region and busy state off the page-wide spinner's wrapper. */
const NOT_LIVE = { "aria-live": undefined, "aria-busy": undefined } as object;

/**
 * Says what the sun-data refresh is doing, which the sun-mode switch shows with its spinner: that
 * it fetches, and the sun times it brought. A refresh that brings nothing new says nothing more;
 * one that fails says so through its error message.
 */
function useBusyAnnouncements(view: ThemeControllerView, announce: Announce) {
  const { locale, city, data } = view;
  const rawTime = rangeText(data.rawTime);
  const before = useRef<string | null>(null);
  useEffect(() => {
    if (city.sunBusy) {
      if (before.current !== null) return;
      before.current = rawTime;
      announce(locale?.a11y.sunLoading ?? "");
      return;
    }
    if (before.current === null) return;
    const changed = before.current !== rawTime;
    before.current = null;
    if (changed && rawTime) announce(`${locale?.main.TabsOptionB ?? ""}: ${rawTime}`);
  }, [city.sunBusy, rawTime, locale, announce]);
}

export interface SettingsViewProps {
  view: ThemeControllerView;
  isWindows11: boolean;
  version: string;
  /** Hands the page's toast the view's pop-up messages while the view is drawn (null: gone). */
  attachToast: (outlet: Toast | null) => void;
  /** Called once the view is drawn with its texts. */
  onDrawn?: () => void;
  autostartBusy: boolean;
  setAutostartBusy: (busy: boolean) => void;
  /** Where the keyboard focus was when the view went away; kept by the root view. */
  focusMemory: RefObject<number | null>;
}

export function SettingsView({
  view,
  isWindows11,
  version,
  attachToast,
  onDrawn,
  autostartBusy,
  setAutostartBusy,
  focusMemory,
}: SettingsViewProps) {
  // The toolkit's pop-up messages are drawn in a holder that assistive technology does not
  // read: they appear with their text, which the web engine does not announce. Their words are
  // said through the view's urgent region instead, which is there before them.
  const messageHolder = useRef<HTMLDivElement>(null);
  const [messageApi, messageOutlet] = message.useMessage({
    getContainer: () => messageHolder.current ?? document.body,
  });
  const [announce, announcements] = useAnnouncer();
  const toast = useMemo<Toast>(
    () => ({
      error: (text, seconds) => {
        void messageApi.error(text, seconds);
        announce(text, "assertive");
      },
    }),
    [messageApi, announce],
  );
  useEffect(() => {
    attachToast(toast);
    return () => attachToast(null);
  }, [toast, attachToast]);

  const { data, setData, locale, themeDack, spinning, setSpinning, city } = view;
  const namesKey = useNamesKey(locale);
  useFocusKept(focusMemory, locale !== undefined);
  useEffect(() => {
    if (locale) onDrawn?.();
  }, [locale, onDrawn]);
  useBusyAnnouncements(view, announce);
  const moreContrast = useMoreContrast();
  const themeConfig = useMemo(
    () => buildThemeConfig(themeDack, data.winBgEffect, isWindows11, moreContrast),
    [themeDack, data.winBgEffect, isWindows11, moreContrast],
  );

  return (
    <ConfigProvider theme={themeConfig}>
      <Spin
        spinning={spinning}
        indicator={<LoadingOutlined style={{ fontSize: 48 }} spin aria-hidden />}
        // The toolkit makes the whole page one polite live region, busy while the page is: every
        // change anywhere would be read out, and nothing while a switch is on its way. What
        // is to be said goes through the view's own regions.
        {...NOT_LIVE}
      >
        <div ref={messageHolder} aria-hidden="true" />
        {messageOutlet}
        <AnnounceContext.Provider value={announce}>
          <TitleBar
            key={`title-${namesKey}`}
            locale={locale}
            themeDack={themeDack}
            spinning={spinning}
            setSpinning={setSpinning}
            switchFailed={(text) => toast.error(text)}
          />
          <Layout>
            <Flex vertical gap={0} className="container">
              <SettingsPanel
                key={`panel-${namesKey}`}
                data={data}
                setData={setData}
                locale={locale}
                toast={toast}
                isWindows11={isWindows11}
                Language={<LanguageMenu language={data.language} setData={setData} />}
                cityRow={<CityRow data={data} setData={setData} locale={locale} city={city} />}
                sunBusy={city.sunBusy}
                autostartBusy={autostartBusy}
                setAutostartBusy={setAutostartBusy}
              />
              <AboutPanel
                key={`about-${namesKey}`}
                locale={locale}
                version={version}
                Weather={city.weather}
              />
              {/* The update line keeps its check and dialog; only its button is built anew. */}
              <UpdateLine
                locale={locale}
                namesKey={namesKey}
                version={version}
                data={data}
                setData={setData}
              />
            </Flex>
          </Layout>
        </AnnounceContext.Provider>
        {announcements}
      </Spin>
    </ConfigProvider>
  );
}
