import QuestionCircleOutlined from "@ant-design/icons/es/icons/QuestionCircleOutlined";
import Button from "antd/es/button";
import Slider from "antd/es/slider";
import Tooltip from "antd/es/tooltip";
import type { ReactNode } from "react";

/** Shown while the record holds no usable number of minutes. */
export const DEVIATION_FALLBACK = 20;

/**
 * A mark's number, read as a word of its own: the marks stand side by side with nothing between
 * them, and a space that is not drawn keeps "0", "15", "30" from being read as one number.
 */
function markLabel(minutes: number) {
  return (
    <>
      {minutes}
      <span className="visually-hidden">{"\u00a0"}</span>
    </>
  );
}

// 59 rather than 60: a label at the very end would stick out past the slider's right edge.
const MARKS = Object.fromEntries(
  [0, 15, 30, 45, 59].map((minutes) => [minutes, markLabel(minutes)]),
);

export interface DeviationControlProps {
  /** The stored `deviation`, which may have been stored as anything. */
  value: unknown;
  /** Called on every step of the slider, dragging included. */
  setVal: (minutes: number) => void;
  /** What the question mark explains: the sun times and the range they give. */
  prompt: ReactNode;
  /** What assistive technology calls the question mark and the slider. */
  helpName?: string | undefined;
  sliderName?: string | undefined;
}

export function deviationShown(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : DEVIATION_FALLBACK;
}

export function DeviationControl({
  value,
  setVal,
  prompt,
  helpName,
  sliderName,
}: DeviationControlProps) {
  return (
    <div style={{ display: "flex", alignItems: "center" }}>
      {/* The explanation opens on focus too, so that it is not the pointer's alone; while open it
          describes the button. */}
      <Tooltip title={prompt} placement="bottom" trigger={["hover", "focus"]}>
        <Button
          type="link"
          size="small"
          aria-label={helpName}
          icon={<QuestionCircleOutlined aria-hidden />}
        />
      </Tooltip>
      <Slider
        style={{ width: 180, margin: "0 5px 14px 5px" }}
        min={0}
        max={60}
        step={1}
        marks={MARKS}
        included={false}
        value={deviationShown(value)}
        ariaLabelForHandle={sliderName}
        onChange={(minutes: number) => setVal(minutes)}
      />
    </div>
  );
}
