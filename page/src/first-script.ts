// Imported first by main.tsx. Module imports run before the importing module's own statements,
// so a mark written in main.tsx itself would come after React has been evaluated; here it is
// the first page code the webview runs.

declare global {
  interface Window {
    /** performance.now() when the page's own code began to run; read by the start-up benchmark. */
    __DUSKLIGHT_FIRST_SCRIPT__?: number;
    /**
     * performance.now() when the start steps were done and the root view handed to React; the
     * system tests wait for it, and the benchmarks read it.
     */
    __DUSKLIGHT_STARTED__?: number;
  }
}

window.__DUSKLIGHT_FIRST_SCRIPT__ = performance.now();

export {};
