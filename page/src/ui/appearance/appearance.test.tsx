import { render } from "@testing-library/react";
import theme from "antd/es/theme";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../host/fake-bridge";
import { buildThemeConfig } from "./theme-config";
import { materialFor, useWindowMaterial } from "./window-material";

const MICA_DARK = { layout: "transparent", header: "#22222280" };
const MICA_LIGHT = { layout: "transparent", header: "#ffffff4d" };
const DEFAULT_DARK_LAYOUT = "linear-gradient(33deg, #121317, #323b42)";
const DEFAULT_LIGHT_LAYOUT = "linear-gradient(33deg, #fff7e9, #e8e8e8)";

// stored material, Windows 11, dark -> layout and title-bar backgrounds, and the host effect
const cases: [unknown, boolean, boolean, { layout: string; header: string }, string | null][] = [
  ["Mica", true, true, MICA_DARK, "mica"],
  ["Mica", true, false, MICA_LIGHT, "tabbed"],
  [
    "Acrylic",
    true,
    true,
    { layout: "linear-gradient(33deg, #121317c4, #323b4296)", header: "#222222bf" },
    "acrylic",
  ],
  [
    "Acrylic",
    true,
    false,
    { layout: "linear-gradient(33deg, #F0EFF0c4, #FAF8F996)", header: "#ffffffbf" },
    "acrylic",
  ],
  // A record from another machine: painted as Default, but the host is still asked.
  ["Acrylic", false, true, { layout: DEFAULT_DARK_LAYOUT, header: "#180d00" }, "acrylic"],
  ["Mica", false, false, { layout: DEFAULT_LIGHT_LAYOUT, header: "#fdf0e6" }, "tabbed"],
  // Default still asks for a material: only the title bar lets it show.
  ["Default", true, true, { layout: DEFAULT_DARK_LAYOUT, header: "transparent" }, "mica"],
  ["Default", true, false, { layout: DEFAULT_LIGHT_LAYOUT, header: "transparent" }, "tabbed"],
  ["Default", false, true, { layout: DEFAULT_DARK_LAYOUT, header: "#180d00" }, "mica"],
  ["Default", false, false, { layout: DEFAULT_LIGHT_LAYOUT, header: "#fdf0e6" }, "tabbed"],
  // Nothing stored: no request, and the Mica colours.
  ["", true, true, MICA_DARK, null],
  [undefined, true, false, MICA_LIGHT, null],
  [null, true, true, MICA_DARK, null],
  // Unknown values count as Mica.
  ["Glass", true, false, MICA_LIGHT, "tabbed"],
  [42, true, true, MICA_DARK, "mica"],
];

describe("theme and material per stored material, system and mode", () => {
  it.each(cases)("%j, Windows 11 %s, dark %s", (stored, isWindows11, dark, backdrop, effect) => {
    const config = buildThemeConfig(dark, stored, isWindows11);
    expect(config.token?.colorBgLayout).toBe(backdrop.layout);
    expect(config.components?.Layout?.headerBg).toBe(backdrop.header);
    expect(materialFor(stored, dark)).toBe(effect);
  });

  it.each([
    [
      true,
      {
        algorithm: theme.darkAlgorithm,
        colorBgBase: "#00000096",
        colorBorder: "#87878796",
        colorBgElevated: "#313131",
        colorSplit: "#83838329",
        trackBg: "#87878745",
        itemSelectedBg: "#23232391",
      },
    ],
    [
      false,
      {
        algorithm: theme.defaultAlgorithm,
        colorBgBase: "#ffffff96",
        colorBorder: "#bfbfbf96",
        colorBgElevated: "#ffffff",
        colorSplit: "#85858529",
        trackBg: "#bfbfbf45",
        itemSelectedBg: "#ffffff91",
      },
    ],
  ])("dark %s: the tokens that follow the mode only", (dark, want) => {
    for (const [stored, isWindows11] of [
      ["Mica", true],
      ["Acrylic", true],
      ["Default", false],
    ] as const) {
      const { algorithm, token, components } = buildThemeConfig(dark, stored, isWindows11);
      expect(algorithm).toBe(want.algorithm);
      expect(token).toMatchObject({
        borderRadius: 14,
        borderRadiusOuter: 16,
        colorPrimary: "#ff8c00",
        colorBgBase: want.colorBgBase,
        colorBorder: want.colorBorder,
        colorBgElevated: want.colorBgElevated,
        // Tooltips are dark in both modes.
        colorBgSpotlight: "#313131",
      });
      expect(components?.Divider).toEqual({ colorSplit: want.colorSplit });
      expect(components?.Segmented).toEqual({
        trackBg: want.trackBg,
        itemSelectedBg: want.itemSelectedBg,
      });
    }
  });
});

describe("useWindowMaterial", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => {
    bridge.uninstall();
    vi.restoreAllMocks();
  });

  function Probe({ stored, dark }: { stored: unknown; dark: boolean }) {
    useWindowMaterial(stored, dark);
    return null;
  }
  const sent = () =>
    bridge.calls.filter((c) => c.cmd === "window:set_effects").map((c) => c.args?.effects);

  it("asks at the first render and again on each change of material or mode", () => {
    const view = render(<Probe stored="Mica" dark={false} />);
    expect(sent()).toEqual([["tabbed"]]);
    view.rerender(<Probe stored="Mica" dark={true} />);
    view.rerender(<Probe stored="Acrylic" dark={true} />);
    view.rerender(<Probe stored="Acrylic" dark={false} />);
    expect(sent()).toEqual([["tabbed"], ["mica"], ["acrylic"], ["acrylic"]]);
    // A re-render with the same inputs asks nothing.
    view.rerender(<Probe stored="Acrylic" dark={false} />);
    expect(sent()).toHaveLength(4);
  });

  it("sends nothing while no material is stored", () => {
    const view = render(<Probe stored="" dark={true} />);
    view.rerender(<Probe stored="" dark={false} />);
    expect(sent()).toEqual([]);
  });

  it("logs a refused request instead of throwing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Probe stored="Mica" dark={true} />);
    bridge.calls
      .find((c) => c.cmd === "window:set_effects")
      ?.reject("Command window:set_effects not allowed by ACL");
    await vi.waitFor(() => expect(error).toHaveBeenCalledTimes(1));
  });
});
