import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Node's own, typed here for the one variable read (the page's types leave Node's out).
declare const process: { env: Record<string, string | undefined> };

// The host embeds every file of the output folder and expects a fixed set of them (scripts/check-dist.mjs
// holds the list), so the build is kept to one entry bundle, one stylesheet and the locale
// chunks that src/locales/languages.ts loads on demand.
export default defineConfig({
  plugins: [react()],
  build: {
    // A host build names its own folder (each build's page carries that build's settings);
    // by hand, dist/.
    outDir: process.env.DUSKLIGHT_PAGE_OUT ?? "dist",
    emptyOutDir: true,
    // WebKitGTK and WebView2 both understand <link rel="modulepreload">; the polyfill would only
    // add code, and the locale chunks import nothing that could be preloaded anyway.
    modulePreload: { polyfill: false },
    // One entry bundle is the design (the host embeds a fixed set of files); bench/bundle.mjs
    // keeps watch over its compressed size instead.
    chunkSizeWarningLimit: 1500,
    // Everything imported statically, React included, stays in the entry bundle.
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test-setup.ts"],
  },
});
