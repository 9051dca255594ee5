import { render, screen } from "@testing-library/react";
import { expect, it } from "vitest";
import { useNamesKey } from "./names-key";

function View({ words }: { words: Record<string, string> | undefined }) {
  const key = useNamesKey(words);
  return (
    <div key={key}>
      <button>{words?.a}</button>
      <button>{words?.b}</button>
    </div>
  );
}

it("builds the named controls anew on a change of table, not on the first, and keeps the focus", () => {
  const view = render(<View words={undefined} />);
  const [, before] = screen.getAllByRole("button");
  const english = { a: "Enable", b: "Language" };
  view.rerender(<View words={english} />);
  // The first table names what was there.
  expect(screen.getAllByRole("button")[1]).toBe(before);
  before!.focus();

  view.rerender(<View words={{ a: "有効", b: "言語" }} />);
  const after = screen.getByRole("button", { name: "言語" });
  expect(after).not.toBe(before);
  expect(document.activeElement).toBe(after);

  // The same table again builds nothing.
  const table = { a: "Activar", b: "Idioma" };
  view.rerender(<View words={table} />);
  const spanish = screen.getByRole("button", { name: "Idioma" });
  view.rerender(<View words={table} />);
  expect(screen.getByRole("button", { name: "Idioma" })).toBe(spanish);
});
