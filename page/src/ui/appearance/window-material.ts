// Asks the host for the backdrop material behind the (transparent) window. "Default" asks for
// the same material as "Mica": the two differ only in how much the page paints over it.
import { useEffect } from "react";
import { mainWindow } from "../../host";

/** The host's effect name for the stored material, or null when nothing is to be asked. */
export function materialFor(winBgEffect: unknown, themeDack: boolean): string | null {
  if (winBgEffect === undefined || winBgEffect === null || winBgEffect === "") return null;
  if (winBgEffect === "Acrylic") return "acrylic";
  // Mica Alt ("tabbed") is the lighter variant that suits a light page.
  return themeDack ? "mica" : "tabbed";
}

/**
 * Sends the material at the first render and again whenever the stored material or the dark
 * flag changes. The host is not asked whether the system has such a material: one it cannot
 * show simply leaves the window as it is, so the outcome is only logged.
 */
export function useWindowMaterial(winBgEffect: unknown, themeDack: boolean): void {
  useEffect(() => {
    const effect = materialFor(winBgEffect, themeDack);
    if (effect === null) return;
    mainWindow.setEffects([effect]).catch((err: unknown) => {
      console.error("window material request failed:", err);
    });
  }, [winBgEffect, themeDack]);
}
