import type { PickerLocale } from "antd/es/date-picker/generatePicker";
import pickerEnglish from "antd/es/date-picker/locale/en_US";
import TimePicker from "antd/es/time-picker";
import dayjs, { type Dayjs } from "dayjs";
import { useId } from "react";
import type { LocaleTable } from "../../locales/types";

const FORMAT = "HH:mm";

/** What the picker shows for an entry that is empty or does not read as a clock time. */
export const FALLBACK_START = "08:08";
export const FALLBACK_END = "18:08";

/**
 * Today at the clock time `text`, or null when it is not one. One-digit hours and minutes are
 * accepted: the defaults are written "6:00" and older records may hold "7:5".
 */
export function clockToDayjs(text: unknown): Dayjs | null {
  const match = typeof text === "string" ? /^\s*(\d{1,2}):(\d{1,2})\s*$/.exec(text) : null;
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return null;
  return dayjs().hour(hours).minute(minutes).second(0).millisecond(0);
}

function shownClock(text: unknown, fallback: string): Dayjs {
  return clockToDayjs(text) ?? clockToDayjs(fallback)!;
}

function entry(list: unknown, index: number): unknown {
  return Array.isArray(list) ? (list as unknown[])[index] : undefined;
}

/** The picker's own texts in the page's language; the toolkit's English fills what it never shows. */
export interface TimeRangeTexts {
  /** The two ends (their labels and placeholders) and the button that empties the picker. */
  start: string;
  end: string;
  clear: string;
  /** The pop-up's hour and minute lists and its confirm button. */
  hour: string;
  minute: string;
  ok: string;
}

export function timeRangeTexts(locale: LocaleTable): TimeRangeTexts {
  const { a11y, main } = locale;
  return {
    start: a11y.rangeStart,
    end: a11y.rangeEnd,
    clear: a11y.rangeClear,
    hour: a11y.hourSelect,
    minute: a11y.minuteSelect,
    ok: main.pickerOk,
  };
}

function pickerLocale(texts: TimeRangeTexts): PickerLocale {
  return {
    ...pickerEnglish,
    lang: {
      ...pickerEnglish.lang,
      hourSelect: texts.hour,
      minuteSelect: texts.minute,
      ok: texts.ok,
      clear: texts.clear,
    },
    timePickerLocale: {
      ...pickerEnglish.timePickerLocale,
      rangePlaceholder: [texts.start, texts.end],
    },
  };
}

export interface TimeRangeControlProps {
  /** The stored `times`, which may have been stored as anything. */
  times: unknown;
  disabled: boolean;
  setTimes: (times: [string, string]) => void;
  /** Its texts, in the page's language; none while no table has loaded. */
  texts?: TimeRangeTexts | undefined;
}

/**
 * The fixed day-time range. It starts from `times` when it is mounted and keeps its own state
 * afterwards, so the owner remounts it to show the stored range again.
 */
export function TimeRangeControl({ times, disabled, setTimes, texts }: TimeRangeControlProps) {
  const id = useId();
  const startId = `${id}start`;
  const endId = `${id}end`;
  const locale = texts && pickerLocale(texts);
  return (
    <>
      {/* The two labels are read as words of their own, not run together: a space that is not
          drawn stands between them. */}
      <label htmlFor={startId} className="visually-hidden">
        {texts?.start}
      </label>
      <span className="visually-hidden">{"\u00a0"}</span>
      <label htmlFor={endId} className="visually-hidden">
        {texts?.end}
      </label>
      <TimePicker.RangePicker
        id={{ start: startId, end: endId }}
        format={FORMAT}
        variant="filled"
        style={{ width: 200 }}
        disabled={disabled}
        order
        {...(locale ? { locale } : {})}
        allowClear={texts ? { label: texts.clear } : true}
        defaultValue={[
          shownClock(entry(times, 0), FALLBACK_START),
          shownClock(entry(times, 1), FALLBACK_END),
        ]}
        onChange={(dates) => {
          if (!dates) {
            setTimes(["", ""]);
            return;
          }
          const [start, end] = dates;
          if (start && end) setTimes([start.format(FORMAT), end.format(FORMAT)]);
        }}
      />
    </>
  );
}
