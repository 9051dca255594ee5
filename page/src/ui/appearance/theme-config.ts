// The toolkit theme for the settings window. The window itself is transparent, so what the page
// paints decides how much of the system backdrop (Mica, Acrylic) shows through: the layout area
// and the title bar get colours per material, everything else only depends on dark or light.
import type { ThemeConfig } from "antd/es/config-provider";
import theme from "antd/es/theme";

/** The stored material names; anything else stored counts as "Mica". */
type Material = "Mica" | "Acrylic" | "Default";

interface Backdrop {
  /** colorBgLayout: the area below the title bar. */
  layout: string;
  /** headerBg of Layout: the title bar. */
  header: string;
}

type ByMode = { dark: Backdrop; light: Backdrop };

const DEFAULT_LAYOUT = {
  dark: "linear-gradient(33deg, #121317, #323b42)",
  light: "linear-gradient(33deg, #fff7e9, #e8e8e8)",
};

const BACKDROPS: Record<Material, ByMode> & { DefaultBefore11: ByMode } = {
  // Mica shows through the whole window; only the title bar gets a tint.
  Mica: {
    dark: { layout: "transparent", header: "#22222280" },
    light: { layout: "transparent", header: "#ffffff4d" },
  },
  Acrylic: {
    dark: { layout: "linear-gradient(33deg, #121317c4, #323b4296)", header: "#222222bf" },
    light: { layout: "linear-gradient(33deg, #F0EFF0c4, #FAF8F996)", header: "#ffffffbf" },
  },
  // An opaque content area; the material is only seen behind the title bar.
  Default: {
    dark: { layout: DEFAULT_LAYOUT.dark, header: "transparent" },
    light: { layout: DEFAULT_LAYOUT.light, header: "transparent" },
  },
  // Without a system backdrop a transparent title bar would show the desktop, so it is opaque.
  DefaultBefore11: {
    dark: { layout: DEFAULT_LAYOUT.dark, header: "#180d00" },
    light: { layout: DEFAULT_LAYOUT.light, header: "#fdf0e6" },
  },
};

/**
 * Which material the colours are made for. Before Windows 11 there is no backdrop to show, so a
 * stored "Mica" or "Acrylic" (say, a record carried over from another machine) is painted as
 * "Default".
 */
export function effectiveMaterial(winBgEffect: unknown, isWindows11: boolean): Material {
  if (!isWindows11) return "Default";
  if (winBgEffect === "Acrylic" || winBgEffect === "Default") return winBgEffect;
  return "Mica";
}

/**
 * The palette for a desktop that asks for more contrast: opaque surfaces, whatever the material,
 * and text, links, borders and the track of an "off" switch at WCAG AA against them (4.5:1 for
 * text, 3:1 for the rest). The seeds of the usual palette above are kept for everyone else.
 */
const MORE_CONTRAST = {
  light: {
    surface: "#ffffff",
    text: "#000000",
    secondary: "#333333",
    // Placeholders, disabled texts and the track of a switch that is off.
    quiet: "#6b6b6b",
    line: "#595959",
    primary: "#ad4800",
    track: "#d9d9d9",
  },
  dark: {
    surface: "#000000",
    text: "#ffffff",
    secondary: "#d9d9d9",
    quiet: "#8c8c8c",
    line: "#a6a6a6",
    primary: "#ff8c00",
    track: "#333333",
  },
};

function moreContrastTheme(themeDack: boolean): ThemeConfig {
  const c = themeDack ? MORE_CONTRAST.dark : MORE_CONTRAST.light;
  return {
    algorithm: themeDack ? theme.darkAlgorithm : theme.defaultAlgorithm,
    components: {
      Divider: { colorSplit: c.line },
      Segmented: {
        trackBg: c.track,
        itemSelectedBg: c.surface,
        itemColor: c.text,
        itemSelectedColor: c.text,
        itemHoverColor: c.text,
      },
      Layout: { headerBg: c.surface },
      // The bright orange of dark mode needs dark text on it.
      Button: themeDack ? { primaryColor: "#000000" } : {},
    },
    token: {
      borderRadius: 14,
      borderRadiusOuter: 16,
      colorPrimary: c.primary,
      colorLink: c.primary,
      colorBgLayout: c.surface,
      colorBgBase: c.surface,
      colorBgContainer: c.surface,
      colorBorder: c.line,
      colorBgElevated: c.surface,
      colorBgSpotlight: "#313131",
      colorText: c.text,
      colorTextSecondary: c.secondary,
      colorTextTertiary: c.secondary,
      colorTextDescription: c.secondary,
      colorTextQuaternary: c.quiet,
      colorTextPlaceholder: c.quiet,
    },
  };
}

/**
 * The theme handed to the page's ConfigProvider (the page's `Themeconfig`). With `moreContrast`
 * (the desktop asks for it) the high-contrast palette replaces the usual one.
 */
export function buildThemeConfig(
  themeDack: boolean,
  winBgEffect: unknown,
  isWindows11: boolean,
  moreContrast = false,
): ThemeConfig {
  if (moreContrast) return moreContrastTheme(themeDack);
  const material = effectiveMaterial(winBgEffect, isWindows11);
  const rows =
    material === "Default" && !isWindows11 ? BACKDROPS.DefaultBefore11 : BACKDROPS[material];
  const backdrop = themeDack ? rows.dark : rows.light;
  return {
    algorithm: themeDack ? theme.darkAlgorithm : theme.defaultAlgorithm,
    components: {
      Divider: { colorSplit: themeDack ? "#83838329" : "#85858529" },
      Segmented: {
        trackBg: themeDack ? "#87878745" : "#bfbfbf45",
        itemSelectedBg: themeDack ? "#23232391" : "#ffffff91",
      },
      Layout: { headerBg: backdrop.header },
    },
    token: {
      borderRadius: 14,
      borderRadiusOuter: 16,
      colorPrimary: "#ff8c00",
      colorBgLayout: backdrop.layout,
      colorBgBase: themeDack ? "#00000096" : "#ffffff96",
      colorBorder: themeDack ? "#87878796" : "#bfbfbf96",
      colorBgElevated: themeDack ? "#313131" : "#ffffff",
      // Tooltips stay dark in light mode too.
      colorBgSpotlight: "#313131",
    },
  };
}
