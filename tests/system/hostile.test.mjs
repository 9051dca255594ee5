// A page that sends the host anything at all, through the raw message handler: every message is
// answered with an error that quotes little of it, the host stays up, answers a proper call
// afterwards and gives back the memory the large ones took. And two later launches that used to
// cost the running instance: one while its log is over the size limit, one without a display.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { appendFileSync, readFileSync, statSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { alive, binary, killAll, launch, logFiles, sleep, waitFor } from "./harness.mjs";

const MiB = 1024 * 1024;

/** The host's proportional set size in bytes. */
function pss(pid) {
  return (
    Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]) * 1024
  );
}

// Each case's `make` runs in the page and gives what is posted, as it stands: large messages are
// built there, not carried over WebDriver.
const cases = [
  {
    name: "a payload nested a million levels deep",
    make: () =>
      `{"cmd":"event:emit","args":{"event":"deep","payload":${"[".repeat(1e6)}${"]".repeat(1e6)}}}`,
    error: /^malformed call: nested deeper than 128 levels$/,
  },
  {
    name: "a payload 60000 levels deep while the page listens",
    make: () =>
      `{"cmd":"event:emit","args":{"event":"deep","payload":${'{"a":['.repeat(6e4)}${"]}".repeat(6e4)}}}`,
    error: /^malformed call: nested deeper than 128 levels$/,
  },
  {
    name: "a 20 MiB message",
    make: () =>
      JSON.stringify({ cmd: "log:log", args: { level: 3, message: "x".repeat(20 << 20) } }),
    error: /^malformed call: the message is 20971\d\d\d bytes, more than the limit of 16777216$/,
  },
  {
    name: "a 10 MiB argument",
    make: () => JSON.stringify({ cmd: "window:show", args: { label: "x".repeat(10 << 20) } }),
    error: /^window:show: no window labelled x{64}\.\.\. \(10485760 bytes\)$/,
  },
  {
    name: "null arguments",
    make: () => '{"cmd":"app:version","args":null}',
    error: /^malformed call: "args" must be an object$/,
  },
  {
    name: "a number for arguments",
    make: () => '{"cmd":"window:show","args":5}',
    error: /^malformed call: "args" must be an object$/,
  },
  {
    name: "a name with a trailing NUL",
    make: () => JSON.stringify({ cmd: "app:version\0" }),
    error: /^Command app:version\\u0000 not allowed by ACL$/,
  },
  {
    name: "a NUL after the call",
    make: () => '{"cmd":"app:version"}\0',
    error: /^malformed call: not JSON$/,
  },
  {
    name: "log level 0",
    make: () => JSON.stringify({ cmd: "log:log", args: { level: 0, message: "m" } }),
    error: /^log:log: level must be 1 \(trace\) to 5 \(error\)$/,
  },
  {
    name: "log level -1",
    make: () => JSON.stringify({ cmd: "log:log", args: { level: -1, message: "m" } }),
    error: /^log:log: level must be 1 \(trace\) to 5 \(error\)$/,
  },
  { name: "text that is not JSON", make: () => "{", error: /^malformed call: not JSON$/ },
  {
    name: "a function",
    make: () => () => {},
    error: /^malformed call: the message must be JSON text$/,
  },
  {
    name: "an object",
    make: () => ({ cmd: "app:version" }),
    error: /^malformed call: the message must be JSON text$/,
  },
];

describe("a hostile page", { timeout: 60_000 }, () => {
  let app;
  let startPss;
  const launched = [];
  before(async () => {
    app = await launch({ hidden: true });
    await app.call(() => {
      const handler = window.__DUSKLIGHT__.transformCallback(() => {});
      return window.__DUSKLIGHT__.invoke("event:listen", { event: "deep", handler });
    });
    await sleep(1000);
    startPss = pss(app.pid);
  });
  after(async () => {
    for (const child of launched) await killAll([child.pid]);
    await app?.close();
  });

  /** Posts what `make` gives through the raw handler: {error}, {value}, {thrown} or {hang}. */
  const post = (make) =>
    app.call((source) => {
      const message = new Function(`return (${source})();`)();
      try {
        return Promise.race([
          window.webkit.messageHandlers.dusklight.postMessage(message).then(
            (value) => ({ value }),
            (error) => ({ error: error instanceof Error ? error.message : String(error) }),
          ),
          new Promise((done) => setTimeout(() => done({ hang: true }), 5000)),
        ]);
      } catch (error) {
        return { thrown: String(error) };
      }
    }, String(make));

  test("every hostile message gets an error, and the host goes on", async () => {
    for (const { name, make, error } of cases) {
      const answer = await post(make);
      assert.match(answer.error ?? JSON.stringify(answer), error, name);
      assert.ok(alive(app.pid), `the host died on ${name}`);
    }
    assert.deepEqual(await app.invoke("app:version"), { value: "1.5.1" });
  });

  test("the host gives back the memory of the large messages", async () => {
    await waitFor(
      "the host's memory to come back within 10 MB of its start",
      async () => {
        const grown = pss(app.pid) - startPss;
        return grown < 10 * MiB || false;
      },
      45_000,
      1000,
    ).catch((error) => {
      throw new Error(
        `${error.message}; started at ${startPss >> 20} MiB, now ${pss(app.pid) >> 20} MiB`,
      );
    });
  });

  /** Starts the program once more, as a user would; resolves with its exit and output. */
  function launchAgain(env = process.env) {
    const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    launched.push(child);
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.stderr.on("data", (chunk) => (out += chunk));
    return new Promise((done) => child.on("exit", (code, signal) => done({ code, signal, out })));
  }

  test("a second launch without a display hands over and ends with status 0", async () => {
    assert.deepEqual(await app.invoke("window:hide"), { value: null });
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const second = await launchAgain(env);
    assert.deepEqual(
      { code: second.code, signal: second.signal },
      { code: 0, signal: null },
      second.out,
    );
    assert.match(second.out, /handed over to the running instance/);
    await waitFor(
      "the running window to be shown",
      async () => (await app.invoke("window:is_visible")).value === true,
    );
  });

  test("a second launch leaves the running instance's oversized log in place", async () => {
    const padding = `${"[padding]".repeat(100)}\n`.repeat(50); // 45050 bytes
    const before = {};
    for (const file of Object.values(logFiles)) {
      appendFileSync(file, padding);
      before[file] = statSync(file);
      assert.ok(before[file].size > 40000);
    }
    const second = await launchAgain();
    assert.equal(second.code, 0, second.out);

    const marker = `still logging ${Date.now()}`;
    assert.deepEqual(await app.invoke("log:log", { level: 3, message: marker }), { value: null });
    for (const [file, stat] of Object.entries(before)) {
      await waitFor(`the record in ${file}`, () => readFileSync(file, "utf8").includes(marker));
      const now = statSync(file);
      assert.equal(now.ino, stat.ino, `${file} was replaced`);
      assert.ok(now.size > stat.size, `${file} lost what it held`);
      assert.match(readFileSync(file, "utf8"), /another launch handed over/);
    }
  });
});
