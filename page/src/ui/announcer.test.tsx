import { act, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { HostFailure, installFakeBridge, type FakeBridge } from "../host/fake-bridge";
import { SAID_FOR_MS, useAnnouncer, type Announce } from "./announcer";

let announce: Announce = () => {};
function View() {
  const [say, regions] = useAnnouncer();
  useEffect(() => {
    announce = say;
  }, [say]);
  return regions;
}

/** Says `text` and lets the host's answer come in. */
async function say(text: string, urgency?: "polite" | "assertive") {
  await act(async () => {
    announce(text, urgency);
    await Promise.resolve();
  });
}

let fake: FakeBridge | undefined;
afterEach(() => {
  fake?.uninstall();
  fake = undefined;
  vi.useRealTimers();
});

it("leaves the words to the window where the host says them, and says each once", async () => {
  fake = installFakeBridge();
  fake.respond("window:announce", () => true);
  render(<View />);
  await say("Failed to get sunrise/sunset data!", "assertive");
  await say("Looking for your city…");
  expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
    ["window:announce", { text: "Failed to get sunrise/sunset data!" }],
    ["window:announce", { text: "Looking for your city…" }],
  ]);
  expect([screen.getByRole("status").textContent, screen.getByRole("alert").textContent]).toEqual([
    "",
    "",
  ]);
});

it.each([
  ["a host that leaves them to the page", () => false],
  [
    "a host that refuses",
    () => {
      throw new HostFailure("Command window:announce not allowed by ACL");
    },
  ],
  ["no host", undefined],
])(
  "says into regions that are there, empty, before anything is said, for %s",
  async (_, answer) => {
    if (answer) {
      fake = installFakeBridge();
      fake.respond("window:announce", answer);
    }
    render(<View />);
    const polite = screen.getByRole("status");
    const urgent = screen.getByRole("alert");
    expect([polite.textContent, urgent.textContent]).toEqual(["", ""]);
    expect([polite.getAttribute("aria-live"), urgent.getAttribute("aria-live")]).toEqual([
      "polite",
      "assertive",
    ]);

    await say("Looking for your city…");
    const first = polite.firstElementChild;
    expect(polite.textContent).toBe("Looking for your city…");
    await say("Failed to get sunrise/sunset data!", "assertive");
    await say("Failed to get sunrise/sunset data!", "assertive");
    expect(urgent.textContent).toBe("Failed to get sunrise/sunset data!");
    await say("Looking for your city…");
    // The same words again are a new node, which is said again.
    expect(polite.firstElementChild).not.toBe(first);
    // The regions stay the same elements throughout.
    expect(screen.getByRole("status")).toBe(polite);
    await say("");
    expect(polite.textContent).toBe("Looking for your city…");
  },
);

it("lets words said leave the page after a toast's time, counted from the last", async () => {
  vi.useFakeTimers();
  render(<View />);
  const polite = screen.getByRole("status");
  await say("Looking for your city…");
  act(() => {
    vi.advanceTimersByTime(SAID_FOR_MS - 1000);
  });
  await say("City: Beijing - Beijing");
  act(() => {
    vi.advanceTimersByTime(SAID_FOR_MS - 1);
  });
  expect(polite.textContent).toBe("City: Beijing - Beijing");
  act(() => {
    vi.advanceTimersByTime(1);
  });
  expect(polite.textContent).toBe("");
});
