import TimePicker from "antd/es/time-picker";
import dayjs, { type Dayjs } from "dayjs";
import { useId } from "react";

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

export interface TimeRangeControlProps {
  /** The stored `times`, which may have been stored as anything. */
  times: unknown;
  disabled: boolean;
  setTimes: (times: [string, string]) => void;
  /** What assistive technology calls the two ends and the clear button, in the page's language. */
  names?: [string, string, string] | undefined;
}

/**
 * The fixed day-time range. It starts from `times` when it is mounted and keeps its own state
 * afterwards, so the owner remounts it to show the stored range again.
 */
export function TimeRangeControl({ times, disabled, setTimes, names }: TimeRangeControlProps) {
  const id = useId();
  const startId = `${id}start`;
  const endId = `${id}end`;
  return (
    <>
      {/* The toolkit's placeholders are English in every language; these labels are not. */}
      <label htmlFor={startId} className="visually-hidden">
        {names?.[0]}
      </label>
      <label htmlFor={endId} className="visually-hidden">
        {names?.[1]}
      </label>
      <TimePicker.RangePicker
        id={{ start: startId, end: endId }}
        format={FORMAT}
        variant="filled"
        style={{ width: 200 }}
        disabled={disabled}
        order
        allowClear={names ? { label: names[2] } : true}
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
