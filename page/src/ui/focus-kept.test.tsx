import { render, screen } from "@testing-library/react";
import { useRef, type RefObject } from "react";
import { expect, it } from "vitest";
import { useFocusKept } from "./focus-kept";

function View({ memory, drawn }: { memory: RefObject<number | null>; drawn: boolean }) {
  useFocusKept(memory, drawn);
  return (
    <>
      <button>Minimize</button>
      <button>Close</button>
      <button role="switch">Enable</button>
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
