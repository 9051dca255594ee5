// A private system bus with a stand-in for logind on it, for tests and benchmarks of what the
// program does when the machine wakes up. The bus is a second dbus-daemon with a system bus's
// configuration, listening in a folder of its own; the program is pointed at it through
// DBUS_SYSTEM_BUS_ADDRESS, so the machine's own system bus (if any) is never touched.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { killAll } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// Anyone may own any name and send anything: the bus serves this test alone.
const config = (
  socket,
) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
`;

/** Lines of a child's standard output, one at a time, each awaited with a deadline. */
function lineReader(child, what) {
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const next = waiting.shift();
    if (next) next(line);
    else lines.push(line);
  });
  return (ms = 5000) =>
    lines.length > 0
      ? Promise.resolve(lines.shift())
      : new Promise((done, fail) => {
          const timer = setTimeout(() => fail(new Error(`no answer from ${what} in ${ms} ms`)), ms);
          waiting.push((line) => {
            clearTimeout(timer);
            done(line);
          });
        });
}

/**
 * Starts the bus and the stand-in; resolves once the stand-in owns logind's name. `env` holds
 * DBUS_SYSTEM_BUS_ADDRESS for the program; `emit("sleep" | "wake")` sends PrepareForSleep(true |
 * false) and resolves once it is on the bus; `close()` ends both and never throws.
 */
export async function startSystemBus() {
  const folder = mkdtempSync(join(tmpdir(), "dusklight-system-bus."));
  const file = join(folder, "system.conf");
  writeFileSync(file, config(join(folder, "system_bus_socket")));
  // Its standard error only says that, not being the machine's bus, it may not raise its limits.
  const daemon = spawn("dbus-daemon", [`--config-file=${file}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const children = [daemon];
  const close = async () => {
    for (const child of children) child.stdin?.end();
    await killAll(children.map((child) => child.pid).filter((pid) => pid !== undefined));
    rmSync(folder, { recursive: true, force: true });
  };
  try {
    const address = (await lineReader(daemon, "dbus-daemon")()).trim();
    const env = { DBUS_SYSTEM_BUS_ADDRESS: address };
    const logind = spawn("/usr/bin/python3", [resolve(here, "fake_logind.py")], {
      stdio: ["pipe", "pipe", "inherit"],
      env: { ...process.env, ...env },
    });
    children.push(logind);
    const next = lineReader(logind, "the stand-in for logind");
    const ready = JSON.parse(await next());
    if (!ready.ready) throw new Error(`the stand-in for logind: ${JSON.stringify(ready)}`);
    const emit = async (word) => {
      logind.stdin.write(word + "\n");
      const answer = JSON.parse(await next());
      if (!("emitted" in answer))
        throw new Error(`the stand-in for logind: ${JSON.stringify(answer)}`);
    };
    return { env, emit, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/**
 * A fixed-offset zone in which it is now between 12:00 and 13:00, for the program's TZ: a range of
 * two hours either side of now then runs forwards within the day, whatever the hour here.
 * `offset` is its offset from UTC, `clock(ms)` the local clock text of a moment in that zone,
 * `delayUntil(text, ms)` the milliseconds from a moment to the next `text` there, as the page's
 * scheduler counts them.
 */
export function noonZone() {
  const offset = 12 - new Date().getUTCHours(); // -11 … +12 hours
  const shift = offset * 3600_000;
  const pad = (n) => String(n).padStart(2, "0");
  const local = (ms) => new Date(ms + shift);
  return {
    // The IANA names count the other way: Etc/GMT-3 is three hours ahead of UTC.
    /** The offset as a log line writes it: "+0300", "-1100". */
    offset: `${offset < 0 ? "-" : "+"}${pad(Math.abs(offset))}00`,
    TZ: offset === 0 ? "Etc/GMT" : `Etc/GMT${offset > 0 ? "-" : "+"}${Math.abs(offset)}`,
    clock: (ms) => `${pad(local(ms).getUTCHours())}:${pad(local(ms).getUTCMinutes())}`,
    delayUntil(text, ms) {
      const [hours, minutes] = text.split(":").map(Number);
      const day = 24 * 3600_000;
      const target = Math.floor((ms + shift) / day) * day + (hours * 60 + minutes) * 60_000;
      const delay = target - (ms + shift);
      return delay < 0 ? delay + day : delay;
    },
  };
}
