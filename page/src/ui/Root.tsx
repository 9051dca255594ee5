// The root view. The controller's state lives here, above everything that is drawn, so that it
// and the daily timers go on while the views below come and go: while the page cannot be seen
// nothing is drawn below the theme provider, and every view is built afresh when it can again.
import LoadingOutlined from "@ant-design/icons/LoadingOutlined";
import ConfigProvider from "antd/es/config-provider";
import Flex from "antd/es/flex";
import Layout from "antd/es/layout";
import message from "antd/es/message";
import Spin from "antd/es/spin";
import { useMemo, useState } from "react";
import type { AppDataStore } from "../scheduling/settings-store";
import { useThemeController } from "../scheduling/use-theme-controller";
import { AboutPanel } from "./about/AboutPanel";
import { useMoreContrast } from "./appearance/contrast";
import { buildThemeConfig } from "./appearance/theme-config";
import { usePageVisibility } from "./lifecycle/visibility";
import { CityRow } from "./settings/CityRow";
import { SettingsPanel } from "./settings/SettingsPanel";
import { TitleBar } from "./titlebar/TitleBar";
import type { Toast } from "./toast";
import { UpdateLine } from "./update/UpdateLine";

export interface RootProps {
  store: AppDataStore;
  isWindows11: boolean;
  /** The program's version as the host reported it at start. */
  version: string;
}

export function Root({ store, isWindows11, version }: RootProps) {
  const [messageApi, messageOutlet] = message.useMessage();
  const toast = useMemo<Toast>(
    () => ({
      error: (text, seconds) => {
        void messageApi.error(text, seconds);
      },
    }),
    [messageApi],
  );
  const [visible, setVisible] = usePageVisibility();
  // Busy flags live as long as the page: a request still out when the window hides must keep
  // its switch waiting when the window is shown again.
  const [autostartBusy, setAutostartBusy] = useState(false);
  const view = useThemeController(store, { toast, setVisible });
  const { data, setData, locale, themeDack, spinning, setSpinning, city } = view;
  const moreContrast = useMoreContrast();
  const themeConfig = useMemo(
    () => buildThemeConfig(themeDack, data.winBgEffect, isWindows11, moreContrast),
    [themeDack, data.winBgEffect, isWindows11, moreContrast],
  );

  return (
    <ConfigProvider theme={themeConfig}>
      {visible && (
        <Spin
          spinning={spinning}
          indicator={<LoadingOutlined style={{ fontSize: 48 }} spin aria-hidden />}
        >
          {messageOutlet}
          <TitleBar
            locale={locale}
            themeDack={themeDack}
            spinning={spinning}
            setSpinning={setSpinning}
            switchFailed={(text) => toast.error(text)}
          />
          <Layout>
            <Flex vertical gap={0} className="container">
              <SettingsPanel
                data={data}
                setData={setData}
                locale={locale}
                toast={toast}
                isWindows11={isWindows11}
                Language={view.Language}
                cityRow={<CityRow data={data} setData={setData} locale={locale} city={city} />}
                sunBusy={city.sunBusy}
                autostartBusy={autostartBusy}
                setAutostartBusy={setAutostartBusy}
              />
              <AboutPanel locale={locale} version={version} Weather={city.weather} />
              <UpdateLine locale={locale} version={version} data={data} setData={setData} />
            </Flex>
          </Layout>
        </Spin>
      )}
    </ConfigProvider>
  );
}
