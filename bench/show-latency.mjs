// How long a person waits for the settings window: from the tray's "show" (the item's Activate,
// as a left click in most panels sends it) to the settings rows drawn in the page, with the
// window hidden to the tray before each try as closing it leaves it. Median of --runs tries.
//
//   scripts/with-session.sh node bench/show-latency.mjs [BINARY] [--runs=5]

import { launch, sleep, waitFor } from "../tests/system/harness.mjs";
import { itemOf, startPanel } from "../tests/system/panel.mjs";

const args = process.argv.slice(2);
const binary = args.find((arg) => !arg.startsWith("--"));
const runs = Number(args.find((arg) => arg.startsWith("--runs="))?.slice(7) ?? 5);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const panel = await startPanel();
const app = await launch({ hidden: true, ...(binary ? { program: binary } : {}) });
try {
  const service = itemOf(app.pid);
  await waitFor("the tray item", async () => (await panel.ask("items")).items.includes(service));
  const latencies = [];
  for (let run = 0; run < runs; run++) {
    // Closed as the close button does it: window and webview hidden, nothing drawn.
    await app.invoke("window:hide");
    await app.invoke("webview:webview_hide");
    await waitFor("the page to draw nothing", () =>
      app.call(() => document.getElementById("root").childElementCount === 0),
    );
    await sleep(500);
    // The page notes, in wall-clock time, when the rows appear.
    await app.call(() => {
      window.rowsDrawnAt = undefined;
      const observer = new MutationObserver(() => {
        if (document.querySelector("[data-row]")) {
          window.rowsDrawnAt = performance.timeOrigin + performance.now();
          observer.disconnect();
        }
      });
      observer.observe(document.getElementById("root"), { childList: true, subtree: true });
    });
    const shownAt = Date.now();
    await panel.ask("call", { service, method: "Activate" });
    const drawnAt = await waitFor("the rows", () => app.call(() => window.rowsDrawnAt), 10_000);
    latencies.push(drawnAt - shownAt);
  }
  console.log(`tray show -> rows drawn: ${latencies.map((ms) => ms.toFixed(0)).join(", ")} ms`);
  console.log(`tray show -> rows drawn, median of ${runs}: ${median(latencies).toFixed(0)} ms`);
} finally {
  await app.close();
  await panel.close();
}
