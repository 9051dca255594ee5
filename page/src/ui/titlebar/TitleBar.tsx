// The window's own caption strip: logo and title on the left, the light/dark control and the
// window buttons on the right. The strip itself is the handle by which the window is dragged.
import MoonOutlined from "@ant-design/icons/MoonOutlined";
import SunOutlined from "@ant-design/icons/SunOutlined";
import Button from "antd/es/button";
import { ConfigContext } from "antd/es/config-provider";
import Divider from "antd/es/divider";
import Flex from "antd/es/flex";
import Segmented from "antd/es/segmented";
import theme from "antd/es/theme";
import Text from "antd/es/typography/Text";
import { useContext, useEffect, useRef, type MouseEvent } from "react";
import { mainWindow, setSystemTheme } from "../../host";
import type { LocaleTable } from "../../locales/types";
import { CloseIcon, LogoIcon, MinimizeIcon } from "./icons";
import { useTitleUpkeep } from "./use-title-upkeep";

export interface TitleBarProps {
  locale: LocaleTable | undefined;
  themeDack: boolean;
  spinning: boolean;
  setSpinning: (busy: boolean) => void;
  /** The switch could not be made: the host's words, for the user. */
  switchFailed?: (message: string) => void;
}

type Mode = "Moon" | "Sun";

/**
 * The toolkit's icons name themselves in English ("moon", "sun"). Inside a segment that name
 * would be read as part of the radio button's: the icons are drawings only, with no name or role.
 */
const DRAWING = { "aria-hidden": true, role: "presentation", "aria-label": "" } as const;

/**
 * The two segments show only their icons; each carries its name in the page's language as text
 * that is not drawn, which is what a screen reader reads for the radio button inside.
 */
function modeOptions(a11y: LocaleTable["a11y"] | undefined) {
  return [
    {
      value: "Moon" as const,
      icon: (
        <>
          <MoonOutlined {...DRAWING} />
          <span className="visually-hidden">{a11y?.dark}</span>
        </>
      ),
    },
    {
      value: "Sun" as const,
      icon: (
        <>
          <SunOutlined {...DRAWING} />
          <span className="visually-hidden">{a11y?.light}</span>
        </>
      ),
    },
  ];
}

/**
 * The attribute by which the shell's injected script recognises the drag handle: a left press on
 * the element's own surface moves the window, a double click toggles maximize.
 */
const DRAG_HANDLE = { "data-dusklight-drag-region": "" };

function windowAction(action: () => Promise<unknown>, what: string) {
  return (event: MouseEvent<HTMLElement>) => {
    // A focused button would keep its focus ring when the window comes back.
    event.currentTarget.blur();
    action().catch((err: unknown) => {
      console.error(`window ${what} failed:`, err);
    });
  };
}

const minimize = windowAction(() => mainWindow.minimize(), "minimize");
const close = windowAction(() => mainWindow.close(), "close");

export function TitleBar({
  locale,
  themeDack,
  spinning,
  setSpinning,
  switchFailed,
}: TitleBarProps) {
  useTitleUpkeep(locale);
  const { token } = theme.useToken();
  const components = useContext(ConfigContext).theme?.components;

  const mode: Mode = themeDack ? "Moon" : "Sun";
  // While the switch is on its way the control stays focusable, so that a keyboard user keeps
  // the focus where it was; it says it is disabled and ignores choices. Once the switch is done
  // the focus moves to the segment now chosen.
  const modeControl = useRef<HTMLDivElement>(null);
  const refocus = useRef(false);
  useEffect(() => {
    // The toolkit gives its radio buttons no attributes of ours.
    for (const input of modeControl.current?.querySelectorAll("input") ?? []) {
      if (spinning) input.setAttribute("aria-disabled", "true");
      else input.removeAttribute("aria-disabled");
    }
  }, [spinning]);
  useEffect(() => {
    if (spinning || !refocus.current) return;
    refocus.current = false;
    const focused = document.activeElement;
    if (focused === null || focused === document.body || modeControl.current?.contains(focused))
      modeControl.current?.querySelector<HTMLInputElement>("input:checked")?.focus();
  }, [spinning, themeDack]);

  const onModeChange = (value: Mode) => {
    // The selection follows the system's mode only, so choosing the shown one changes nothing.
    if (value === mode || spinning) return;
    refocus.current = modeControl.current?.contains(document.activeElement) ?? false;
    setSpinning(true);
    // In dark mode the other segment is light, and the other way round.
    const isLight = themeDack;
    setSystemTheme(isLight).then(
      () => {
        // The busy flag stays up until the new colour scheme reaches the page.
        console.log("主题切换到:", isLight);
      },
      (err: unknown) => {
        console.error("Error changing theme:", err);
        switchFailed?.(err instanceof Error ? err.message : String(err));
        setSpinning(false);
      },
    );
  };

  return (
    <Flex
      className="drag-region"
      {...DRAG_HANDLE}
      justify="space-between"
      align="center"
      gap="small"
      style={{
        background: components?.Layout?.headerBg,
        borderBottomColor: token.colorBorder,
      }}
    >
      <Flex gap="small" align="center">
        <LogoIcon className="logo" />
        <Text
          strong
          ellipsis
          style={{ margin: 0, whiteSpace: "nowrap", maxWidth: "calc(100vw - 222px)" }}
        >
          {locale?.Title}
        </Text>
      </Flex>
      <Flex gap="small" align="center">
        <Segmented<Mode>
          size="small"
          shape="round"
          block
          options={modeOptions(locale?.a11y)}
          ref={modeControl}
          aria-label={locale?.a11y.mode}
          // The radio buttons inside are the stops of the keyboard; the group itself is not one.
          tabIndex={-1}
          value={mode}
          aria-disabled={spinning || undefined}
          onChange={onModeChange}
        />
        <Flex
          className="window-buttons"
          align="center"
          justify="center"
          style={{
            // Drawn like the segmented control beside it.
            background: components?.Segmented?.trackBg ?? token.colorFillSecondary,
            borderRadius: 9999,
            padding: 2,
          }}
        >
          <Button
            size="small"
            type="text"
            shape="round"
            className="titlebar"
            aria-label={locale?.a11y.minimize}
            icon={<MinimizeIcon />}
            onClick={minimize}
          />
          <Divider orientation="vertical" style={{ margin: "0 2px" }} />
          <Button
            size="small"
            type="text"
            shape="round"
            className="titlebar"
            aria-label={locale?.a11y.close}
            icon={<CloseIcon style={{ color: token.colorError }} />}
            onClick={close}
          />
        </Flex>
      </Flex>
    </Flex>
  );
}
