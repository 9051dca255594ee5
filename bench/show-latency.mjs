// How long a person waits for the settings window, from the tray's "show" (the item's Activate,
// as a left click in most panels sends it), in two cases; medians of --runs tries each:
//
// - a resident page, the window hidden to the tray before each try as closing it leaves it: until
//   the settings rows are drawn in the page (the page notes the moment itself);
// - a sleeping page, started plainly (no driver) hidden as at login, the window closed before each
//   try as a window manager closes it and the page left to sleep: until the window is on the
//   screen, which the host brings up only once the woken page has drawn its view.
//
//   scripts/with-session.sh node bench/show-latency.mjs [BINARY] [--runs=5] [--no-resident]
//                                                       [--no-sleeping]
//
// BINARY defaults to $DUSKLIGHT_BINARY, then build-test/dusklight; it must be a test build. A
// sleeping try waits for the page to sleep first: a minute and more each.

import { spawn } from "node:child_process";
import { rmSync } from "node:fs";
import { resolve } from "node:path";

import {
  binary as defaultBinary,
  closeWindowOf,
  descendants,
  engineProcesses,
  killAll,
  launch,
  shownWindowOf,
  sleep,
  waitFor,
  waitForStored,
  windowStateFile,
} from "../tests/system/harness.mjs";
import { itemOf, registeredItem, startPanel } from "../tests/system/panel.mjs";

const args = process.argv.slice(2);
const positional = args.find((arg) => !arg.startsWith("--"));
const binary = positional ? resolve(positional) : defaultBinary;
const runs = Number(args.find((arg) => arg.startsWith("--runs="))?.slice(7) ?? 5);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const report = (what, latencies) => {
  console.log(`${what}: ${latencies.map((ms) => ms.toFixed(0)).join(", ")} ms`);
  console.log(`${what}, median of ${latencies.length}: ${median(latencies).toFixed(0)} ms`);
};

async function resident(panel) {
  const app = await launch({ hidden: true, program: binary });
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
    report("resident page: tray show -> rows drawn", latencies);
  } finally {
    await app.close();
  }
}

async function sleeping(panel) {
  // "Show window on startup" off and no window state to show it again.
  const first = await launch({ hidden: true, program: binary });
  const record = await first.call(() => localStorage.getItem("Data"));
  await waitForStored(record, "the start-hidden record on disk");
  await first.close();
  rmSync(windowStateFile, { force: true });

  const host = spawn(binary, [], { stdio: "ignore" });
  try {
    const service = await registeredItem(panel, host.pid);
    await waitFor(
      "the web engine to start",
      () => engineProcesses(host.pid).length > 0,
      30_000,
      50,
    );
    const latencies = [];
    for (let run = 0; run < runs; run++) {
      await waitFor(
        "the page to sleep",
        () => engineProcesses(host.pid).length === 0,
        180_000,
        250,
      );
      await sleep(2000);
      const shownAt = Date.now();
      await panel.ask("call", { service, method: "Activate" });
      await waitFor("the window on the screen", () => shownWindowOf(host.pid), 10_000, 5);
      latencies.push(Date.now() - shownAt);
      await sleep(2000);
      await closeWindowOf(host.pid);
    }
    report("sleeping page: tray show -> window up, drawn", latencies);
  } finally {
    await killAll([...descendants(host.pid), host.pid]);
  }
}

const panel = await startPanel();
try {
  if (!args.includes("--no-resident")) await resident(panel);
  if (!args.includes("--no-sleeping")) await sleeping(panel);
} finally {
  await panel.close();
}
