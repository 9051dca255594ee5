import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// Node's own, typed here for the one variable read (the page's types leave Node's out).
declare const process: { env: Record<string, string | undefined> };

// The host embeds every file of the output folder and expects a fixed set of them (scripts/check-dist.mjs
// holds the list), so the build is kept to one entry bundle (the scheduling core with React), one
// chunk for the settings view with the toolkit (src/ui/Root.tsx loads it at the first show), one
// stylesheet and the locale chunks that src/locales/languages.ts loads on demand.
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
    // A fixed set of files is the design (the host embeds them all); bench/bundle.mjs keeps
    // watch over their compressed size instead.
    chunkSizeWarningLimit: 1500,
    // What the core imports statically, React included, stays in the entry bundle; the view chunk
    // holds only what the view alone needs.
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
