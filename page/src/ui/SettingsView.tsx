// Everything the settings window draws, with the toolkit it is drawn with. The root view loads
// this module when the window is first shown: the page spends most of its life hidden in the tray,
// running only the scheduling core, and need not hold the toolkit's code until someone looks.
import LoadingOutlined from "@ant-design/icons/LoadingOutlined";
import ConfigProvider from "antd/es/config-provider";
import Flex from "antd/es/flex";
import Layout from "antd/es/layout";
import message from "antd/es/message";
import Spin from "antd/es/spin";
import { useEffect, useMemo } from "react";
import { LanguageMenu } from "../locales/language-menu";
import type { ThemeControllerView } from "../scheduling/use-theme-controller";
import { AboutPanel } from "./about/AboutPanel";
import { useMoreContrast } from "./appearance/contrast";
import { buildThemeConfig } from "./appearance/theme-config";
import { useNamesKey } from "./names-key";
import { CityRow } from "./settings/CityRow";
import { SettingsPanel } from "./settings/SettingsPanel";
import { TitleBar } from "./titlebar/TitleBar";
import type { Toast } from "./toast";
import { UpdateLine } from "./update/UpdateLine";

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
}

export function SettingsView({
  view,
  isWindows11,
  version,
  attachToast,
  onDrawn,
  autostartBusy,
  setAutostartBusy,
}: SettingsViewProps) {
  const [messageApi, messageOutlet] = message.useMessage();
  const toast = useMemo<Toast>(
    () => ({
      error: (text, seconds) => {
        void messageApi.error(text, seconds);
      },
    }),
    [messageApi],
  );
  useEffect(() => {
    attachToast(toast);
    return () => attachToast(null);
  }, [toast, attachToast]);

  const { data, setData, locale, themeDack, spinning, setSpinning, city } = view;
  const namesKey = useNamesKey(locale);
  useEffect(() => {
    if (locale) onDrawn?.();
  }, [locale, onDrawn]);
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
      >
        {messageOutlet}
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
      </Spin>
    </ConfigProvider>
  );
}
