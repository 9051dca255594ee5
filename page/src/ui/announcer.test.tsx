import { act, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { SAID_FOR_MS, useAnnouncer, type Announce } from "./announcer";

let announce: Announce = () => {};
function View() {
  const [say, regions] = useAnnouncer();
  useEffect(() => {
    announce = say;
  }, [say]);
  return regions;
}

it("says into regions that are there, empty, before anything is said; each saying a node of its own", () => {
  render(<View />);
  const polite = screen.getByRole("status");
  const urgent = screen.getByRole("alert");
  expect([polite.textContent, urgent.textContent]).toEqual(["", ""]);
  expect([polite.getAttribute("aria-live"), urgent.getAttribute("aria-live")]).toEqual([
    "polite",
    "assertive",
  ]);

  act(() => announce("Looking for your city…"));
  const first = polite.firstElementChild;
  expect(polite.textContent).toBe("Looking for your city…");
  act(() => announce("Failed to get sunrise/sunset data!", "assertive"));
  act(() => announce("Failed to get sunrise/sunset data!", "assertive"));
  expect(urgent.textContent).toBe("Failed to get sunrise/sunset data!");
  act(() => announce("Looking for your city…"));
  // The same words again are a new node, which is said again.
  expect(polite.firstElementChild).not.toBe(first);
  // The regions stay the same elements throughout.
  expect(screen.getByRole("status")).toBe(polite);
  act(() => announce(""));
  expect(polite.textContent).toBe("Looking for your city…");
});

afterEach(() => vi.useRealTimers());

it("lets words said leave the page after a toast's time, counted from the last", () => {
  vi.useFakeTimers();
  render(<View />);
  const polite = screen.getByRole("status");
  act(() => announce("Looking for your city…"));
  act(() => {
    vi.advanceTimersByTime(SAID_FOR_MS - 1000);
  });
  act(() => announce("City: Beijing - Beijing"));
  act(() => {
    vi.advanceTimersByTime(SAID_FOR_MS - 1);
  });
  expect(polite.textContent).toBe("City: Beijing - Beijing");
  act(() => {
    vi.advanceTimersByTime(1);
  });
  expect(polite.textContent).toBe("");
});
