import LoadingOutlined from "@ant-design/icons/LoadingOutlined";
import Divider from "antd/es/divider";
import Segmented from "antd/es/segmented";
import Switch from "antd/es/switch";
import { Fragment, useId, type ReactNode } from "react";
import { setAutostart } from "../../host";
import type { LocaleTable } from "../../locales/types";
import type { AppData, WinBgEffect } from "../../scheduling/settings-store";
import type { Toast } from "../toast";
import { DeviationControl } from "./DeviationControl";
import { TimeRangeControl, timeRangeTexts } from "./TimeRangeControl";

export type MainKey =
  | "open"
  | "language"
  | "rcrl"
  | "city"
  | "deviation"
  | "dark"
  | "winBgEffect"
  | "Autostart"
  | "StartShow";

interface RowBase {
  key: MainKey;
  label: string;
  /** A hidden row is not drawn at all, so its control starts afresh when it is shown again. */
  hide: boolean;
}

/** A row whose control is an on/off switch. */
export interface SwitchRow extends RowBase {
  kind: "switch";
  /** Always shows the stored value. */
  value?: boolean;
  /** Starts from the stored value and then keeps its own state. */
  defaultvalue?: boolean;
  /** A busy indicator that also disables the switch. */
  loading?: boolean;
  change: (on: boolean) => void;
}

/** A row that brings a control of its own. */
export interface ControlRow extends RowBase {
  kind: "control";
  change: ReactNode;
}

export type MainRow = SwitchRow | ControlRow;

export interface MainsInput {
  data: AppData;
  setData: (update: Partial<AppData>) => void;
  locale: LocaleTable | undefined;
  isWindows11: boolean;
  Language: ReactNode;
  cityRow: ReactNode;
  /** The sun-data refresh is running. */
  sunBusy: boolean;
  /** The start-with-Windows registration is being changed. */
  autostartBusy: boolean;
  toggleAutostart: (on: boolean) => void;
}

/** The first two entries of a stored list joined as a range; nothing for what is not a list. */
export function rangeText(list: unknown): string {
  if (!Array.isArray(list)) return "";
  return (list as unknown[])
    .slice(0, 2)
    .map((entry) => (typeof entry === "string" || typeof entry === "number" ? String(entry) : ""))
    .join(" - ");
}

/** The deviation's explanation: what it does, the sun times, and the range they give now. */
export function deviationPrompt(data: AppData, locale: LocaleTable | undefined): ReactNode {
  const main = locale?.main;
  return (
    <>
      {main?.deviationPrompt ?? ""}
      <br />
      {`${main?.TabsOptionB ?? ""}: ${rangeText(data.rawTime)}`}
      <br />
      {`${main?.deviationTitle ?? ""}: ${rangeText(data.times)}`}
    </>
  );
}

/** The panel's rows in their fixed order, hidden ones included and marked. */
export function buildMains(input: MainsInput): MainRow[] {
  const { data, setData, locale, isWindows11 } = input;
  const main = locale?.main;
  const sunMode = Boolean(data.rcrl);
  const label = (key: keyof LocaleTable["main"]) => main?.[key] ?? "";

  return [
    {
      key: "open",
      kind: "switch",
      label: label("open"),
      hide: false,
      defaultvalue: Boolean(data.open),
      change: (on) => setData({ open: on }),
    },
    {
      key: "language",
      kind: "control",
      label: label("language"),
      hide: false,
      change: input.Language,
    },
    {
      key: "rcrl",
      kind: "switch",
      label: label("TabsOptionA"),
      hide: false,
      value: sunMode,
      loading: input.sunBusy,
      change: (on) => setData({ rcrl: on }),
    },
    {
      key: "city",
      kind: "control",
      label: label("citiTitle"),
      hide: !sunMode,
      change: input.cityRow,
    },
    {
      key: "deviation",
      kind: "control",
      label: label("deviationTitle"),
      hide: !sunMode,
      change: (
        <DeviationControl
          value={data.deviation}
          setVal={(minutes) => setData({ deviation: minutes })}
          prompt={deviationPrompt(data, locale)}
          helpName={locale?.a11y.deviationHelp}
          sliderName={locale?.a11y.deviation}
        />
      ),
    },
    {
      key: "dark",
      kind: "control",
      label: label("TabsOptionB"),
      hide: sunMode,
      change: (
        <TimeRangeControl
          times={data.times}
          disabled={sunMode}
          setTimes={(times) => setData({ times })}
          texts={locale && timeRangeTexts(locale)}
        />
      ),
    },
    {
      key: "winBgEffect",
      kind: "control",
      label: label("winBgEffect"),
      hide: false,
      change: (
        <Segmented<WinBgEffect>
          shape="round"
          aria-label={label("winBgEffect")}
          // The radio buttons inside are the stops of the keyboard; the group itself is not one.
          tabIndex={-1}
          value={data.winBgEffect}
          options={[
            { value: "Default", label: label("Default") },
            { value: "Mica", label: label("Mica"), disabled: !isWindows11 },
            { value: "Acrylic", label: label("Acrylic"), disabled: !isWindows11 },
          ]}
          onChange={(effect) => setData({ winBgEffect: effect })}
        />
      ),
    },
    {
      key: "Autostart",
      kind: "switch",
      label: label("Autostart"),
      hide: false,
      value: Boolean(data.Autostart),
      loading: input.autostartBusy,
      change: input.toggleAutostart,
    },
    {
      key: "StartShow",
      kind: "switch",
      label: label("StartShow"),
      hide: false,
      defaultvalue: Boolean(data.StartShow),
      change: (on) => setData({ StartShow: on }),
    },
  ];
}

export interface AutostartDeps {
  setBusy: (busy: boolean) => void;
  setData: (update: Partial<AppData>) => void;
  toast: Toast;
}

/**
 * Registers or removes the start with the user's session and records the outcome. The stored
 * `Autostart` changes only once the host has done it; a refusal is shown in the host's words.
 */
export async function toggleAutostart(on: boolean, deps: AutostartDeps): Promise<void> {
  deps.setBusy(true);
  try {
    try {
      await setAutostart(on);
    } catch (err) {
      deps.toast.error(err instanceof Error ? err.message : String(err));
      return;
    }
    deps.setData({ Autostart: on });
  } finally {
    deps.setBusy(false);
  }
}

function RowControl({ row }: { row: MainRow }) {
  if (row.kind === "control") return <>{row.change}</>;
  const state =
    row.value !== undefined
      ? { checked: row.value }
      : { defaultChecked: row.defaultvalue ?? false };
  // A busy switch is not disabled: a disabled button gives the keyboard focus up to the page, and
  // a keyboard user would have to find the switch again after every use. It says it is busy,
  // looks as the toolkit's busy switch does and ignores presses until its operation is done.
  const busy = row.loading ?? false;
  const spinner = <LoadingOutlined spin aria-hidden />;
  const busyLook = busy
    ? { className: "ant-switch-loading", checkedChildren: spinner, unCheckedChildren: spinner }
    : {};
  return (
    <Switch
      {...state}
      {...busyLook}
      aria-label={row.label}
      aria-disabled={busy || undefined}
      aria-busy={busy || undefined}
      onChange={(on) => {
        if (!busy) row.change(on);
      }}
    />
  );
}

export interface SettingsPanelProps {
  data: AppData;
  setData: (update: Partial<AppData>) => void;
  locale: LocaleTable | undefined;
  toast: Toast;
  isWindows11: boolean;
  /** The language menu. */
  Language: ReactNode;
  /** The city's refresh button and search box. */
  cityRow: ReactNode;
  /** The sun-data refresh is running: the sun-mode switch shows it. */
  sunBusy: boolean;
  /** Start with the session is being changed; kept by the page, so it outlives the panel. */
  autostartBusy: boolean;
  setAutostartBusy: (busy: boolean) => void;
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { setData, toast, autostartBusy, setAutostartBusy } = props;
  const ids = useId();

  const mains = buildMains({
    ...props,
    autostartBusy,
    toggleAutostart: (on) => {
      void toggleAutostart(on, { setBusy: setAutostartBusy, setData, toast });
    },
  });

  return (
    <div>
      {mains
        .filter((row) => !row.hide)
        .map((row, index) => (
          <Fragment key={row.key}>
            {index > 0 && <Divider />}
            {/* A row whose control is more than a switch is a group named by its label, so that
                a screen reader says which setting the language button, the city box or the
                slider belongs to. A switch carries the label as its own name. */}
            <div
              data-row={row.key}
              role={row.kind === "control" ? "group" : undefined}
              aria-labelledby={row.kind === "control" ? `${ids}${row.key}` : undefined}
              style={{
                display: "flex",
                justifyContent: "space-between",
                alignItems: "center",
                gap: 8,
              }}
            >
              {/* A label too long for its row wraps between words, never inside one: a Japanese
                  label stays whole, a Spanish one breaks at a space. */}
              <span id={`${ids}${row.key}`} style={{ textAlign: "start", wordBreak: "keep-all" }}>
                {row.label}
              </span>
              <RowControl row={row} />
            </div>
          </Fragment>
        ))}
    </div>
  );
}
