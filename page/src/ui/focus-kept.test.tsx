import { act, render, screen } from "@testing-library/react";
import { useRef, type RefObject } from "react";
import { expect, it, vi } from "vitest";
import { useFocusKept } from "./focus-kept";

function View({ memory, drawn }: { memory: RefObject<number | null>; drawn: boolean }) {
  useFocusKept(memory, drawn);
  return (
    <>
      <button>Minimize</button>
      <button>Close</button>
      <div data-row="open">
        <button role="switch">Enable</button>
      </div>
      <div data-row="time">
        <input aria-label="Start of day-time" />
      </div>
    </>
  );
}

function Page({ shown, drawn = true }: { shown: boolean; drawn?: boolean }) {
  const memory = useRef<number | null>(null);
  return shown ? <View memory={memory} drawn={drawn} /> : <p>hidden</p>;
}

it("gives the focus back to the control that had it when the view is built again", () => {
  const page = render(<Page shown />);
  // Nothing had the focus yet: nothing is focused at a first show.
  expect(document.activeElement).toBe(document.body);
  screen.getByRole("switch").focus();

  page.rerender(<Page shown={false} />);
  expect(document.activeElement).toBe(document.body);
  // Not before the view is drawn with its texts.
  page.rerender(<Page shown drawn={false} />);
  expect(document.activeElement).toBe(document.body);
  page.rerender(<Page shown />);
  expect(document.activeElement).toBe(screen.getByRole("switch"));

  // A focus taken meanwhile is left where it is.
  page.rerender(<Page shown={false} />);
  const elsewhere = document.createElement("input");
  document.body.append(elsewhere);
  elsewhere.focus();
  page.rerender(<Page shown />);
  expect(document.activeElement).toBe(elsewhere);
  elsewhere.remove();
});

it("takes the focus into the page as the window comes forward, so that a screen reader hears it", () => {
  const page = render(<Page shown />);
  const comeForward = () => {
    act(() => {
      window.dispatchEvent(new FocusEvent("focus"));
    });
  };
  // Nothing had the focus: the first setting's control, not the title bar's buttons.
  comeForward();
  const enable = screen.getByRole("switch");
  expect(document.activeElement).toBe(enable);

  // A control that has it gets it anew, which the web engine tells assistive technology.
  const focusedAgain = vi.fn();
  screen.getByText("Close").addEventListener("focus", focusedAgain);
  screen.getByText("Close").focus();
  comeForward();
  expect(focusedAgain).toHaveBeenCalledTimes(2);
  expect(document.activeElement).toBe(screen.getByText("Close"));

  // A field keeps its focus as it is.
  const field = screen.getByRole("textbox");
  field.focus();
  const fieldBlurred = vi.fn();
  field.addEventListener("blur", fieldBlurred);
  comeForward();
  expect(fieldBlurred).not.toHaveBeenCalled();

  // The view built again, with nothing focused: the control that had the focus last.
  screen.getByText("Close").focus();
  page.rerender(<Page shown={false} />);
  page.rerender(<Page shown drawn={false} />);
  comeForward();
  expect(document.activeElement).toBe(screen.getByText("Close"));
});
