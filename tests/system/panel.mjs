// A stand-in for a desktop panel (sni.py) as the system tests and benchmarks drive it: it serves
// the StatusNotifierWatcher, and reads and clicks the program's tray item and menu over D-Bus.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { dirname, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { killAll, waitFor } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

/** The bus name of the tray item of the program with process id `pid`. */
export const itemOf = (pid) => `org.kde.StatusNotifierItem-${pid}-1`;

/** Waits until `panel` has seen the tray item of process `pid` register; the item's bus name. */
export async function registeredItem(panel, pid, what = "the item to register") {
  const service = itemOf(pid);
  await waitFor(what, async () => (await panel.ask("items")).items.includes(service));
  return service;
}

/** The stand-in panel: one JSON request per line in, one JSON answer per line out. */
export async function startPanel() {
  const child = spawn("/usr/bin/python3", [resolve(here, "sni.py")], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const answers = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const answer = JSON.parse(line);
    const take = waiting.shift();
    if (take) take(answer);
    else answers.push(answer);
  });
  const next = (ms = 5000) =>
    new Promise((done, fail) => {
      if (answers.length > 0) return done(answers.shift());
      const timer = setTimeout(() => fail(new Error(`the panel said nothing within ${ms} ms`)), ms);
      waiting.push((answer) => (clearTimeout(timer), done(answer)));
    });
  const panel = {
    async ask(op, fields = {}) {
      child.stdin.write(JSON.stringify({ op, ...fields }) + "\n");
      const answer = await next();
      if (answer.error) throw new Error(`panel ${op}: ${answer.error}`);
      return answer;
    },
    async close() {
      child.stdin.end();
      await killAll([child.pid], 1000);
    },
  };
  try {
    assert.deepEqual(await next(), { ready: true });
  } catch (error) {
    await panel.close();
    throw error;
  }
  return panel;
}

/** Rows of a menu layout: the label, or "---" for a separator. */
export const rows = (layout) =>
  layout.children.map((row) => (row.props.type === "separator" ? "---" : row.props.label));
export const rowId = (layout, label) => layout.children.find((row) => row.props.label === label).id;
