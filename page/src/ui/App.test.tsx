import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import en from "../locales/en-US";
import { installFakeBridge } from "../host/fake-bridge";
import { App } from "./App";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// jsdom has no matchMedia; this one answers the light-scheme query and lets the test flip it.
function fakeLightQuery(initiallyLight: boolean) {
  const listeners = new Set<() => void>();
  let light = initiallyLight;
  vi.stubGlobal("matchMedia", (query: string) => {
    expect(query).toBe("(prefers-color-scheme: light)");
    return {
      get matches() {
        return light;
      },
      addEventListener: (_: "change", listener: () => void) => listeners.add(listener),
      removeEventListener: (_: "change", listener: () => void) => listeners.delete(listener),
    };
  });
  return {
    listeners,
    set(isLight: boolean) {
      light = isLight;
      listeners.forEach((listener) => listener());
    },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

it("shows the scheme the webview reports and follows its changes", () => {
  const scheme = fakeLightQuery(false);
  const container = document.createElement("div");
  const root = createRoot(container);

  act(() => root.render(<App messages={en} />));
  expect(container.querySelector("h1")?.textContent).toBe("Dusklight");
  const label = () => container.querySelector("[data-colour-scheme]");
  expect([label()?.getAttribute("data-colour-scheme"), label()?.textContent]).toEqual([
    "dark",
    "Dark",
  ]);

  act(() => scheme.set(true));
  expect([label()?.getAttribute("data-colour-scheme"), label()?.textContent]).toEqual([
    "light",
    "Light",
  ]);

  act(() => root.unmount());
  expect(scheme.listeners.size).toBe(0);
});

it("asks the host for the mode of the button pressed", () => {
  fakeLightQuery(true);
  const bridge = installFakeBridge();
  bridge.respond("set_system_theme", () => null);
  const container = document.createElement("div");
  const root = createRoot(container);
  act(() => root.render(<App messages={en} />));

  act(() => container.querySelector<HTMLButtonElement>('[data-mode="dark"]')?.click());
  act(() => container.querySelector<HTMLButtonElement>('[data-mode="light"]')?.click());
  expect(bridge.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
    ["set_system_theme", { isLight: false }],
    ["set_system_theme", { isLight: true }],
  ]);

  act(() => root.unmount());
  bridge.uninstall();
});
