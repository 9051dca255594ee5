import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostFailure, installFakeBridge, type FakeBridge } from "./fake-bridge";
import {
  BRIDGE_UNAVAILABLE,
  HostError,
  invoke,
  isAutostartEnabled,
  listen,
  onTraySwitch,
  setSystemTheme,
  type HostEvent,
} from ".";

describe("with the bridge", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge();
  });
  afterEach(() => {
    fake.uninstall();
  });

  it.each([
    {
      name: "invoke with args",
      call: () => invoke("get_value", { key: "x", nested: [1, { a: true }] }),
      cmd: "get_value",
      args: { key: "x", nested: [1, { a: true }] },
      result: { value: [3, "three"] },
    },
    {
      name: "invoke without args",
      call: () => invoke("ping"),
      cmd: "ping",
      args: undefined,
      result: 0,
    },
    {
      name: "setSystemTheme(true)",
      call: () => setSystemTheme(true),
      cmd: "set_system_theme",
      args: { isLight: true },
      result: null,
    },
    {
      name: "isAutostartEnabled",
      call: () => isAutostartEnabled(),
      cmd: "autostart:is_enabled",
      args: undefined,
      result: true,
    },
    {
      name: "setSystemTheme(false)",
      call: () => setSystemTheme(false),
      cmd: "set_system_theme",
      args: { isLight: false },
      result: null,
    },
  ])(
    "$name sends the command and resolves with its result",
    async ({ call, cmd, args, result }) => {
      const pending = call();
      expect(fake.calls).toHaveLength(1);
      expect(fake.calls[0]).toMatchObject({ cmd, args });
      fake.calls[0]!.resolve(result);
      await expect(pending).resolves.toEqual(result);
    },
  );

  it.each([
    {
      rejection: "command set_system_theme: argument isLight must be a boolean",
      message: "command set_system_theme: argument isLight must be a boolean",
    },
    { rejection: "", message: "" },
    // Not what the shell sends, but the page must still get readable text.
    { rejection: new Error("bridge glue broke"), message: "bridge glue broke" },
    { rejection: { code: 7 }, message: '{"code":7}' },
    { rejection: undefined, message: "undefined" },
  ])("a rejection with $rejection becomes a HostError", async ({ rejection, message }) => {
    const pending = invoke("set_system_theme", { isLight: 1 });
    fake.calls[0]!.reject(rejection as string);
    const err: unknown = await pending.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(HostError);
    expect((err as HostError).message).toBe(message);
  });

  it("delivers events to the listener until it unlistens", async () => {
    const heard: HostEvent<{ isLight: boolean }>[] = [];
    const unlisten = await listen<{ isLight: boolean }>("theme-changed", (e) => heard.push(e));

    const [callbackId] = fake.callbackIds();
    const [listenerId] = fake.listenerIds("theme-changed");
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["event:listen", { event: "theme-changed", handler: callbackId }],
    ]);

    fake.emit("theme-changed", { isLight: true });
    fake.emit("something-else", { isLight: true });
    fake.emit("theme-changed", { isLight: false });
    expect(heard).toEqual([
      { event: "theme-changed", id: listenerId, payload: { isLight: true } },
      { event: "theme-changed", id: listenerId, payload: { isLight: false } },
    ]);

    unlisten();
    unlisten();
    await vi.waitFor(() => expect(fake.listenerIds("theme-changed")).toEqual([]));
    expect(fake.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ["event:unlisten", { event: "theme-changed", eventId: listenerId }],
    ]);
    expect(fake.callbackIds()).toEqual([]);
    expect(fake.emit("theme-changed", { isLight: true })).toBe(0);
    expect(heard).toHaveLength(2);
  });

  it("ignores a delivery the host had already started when unlisten was called", async () => {
    const spy = vi.spyOn(window.__DUSKLIGHT__!, "transformCallback");
    const handler = vi.fn();
    const unlisten = await listen("theme-changed", handler);
    const callback = spy.mock.calls[0]![0];

    unlisten();
    callback({ event: "theme-changed", id: 1, payload: null });
    expect(handler).not.toHaveBeenCalled();
  });

  it("hears the tray's switch", async () => {
    const handler = vi.fn();
    await onTraySwitch(handler);
    expect(fake.emit("switch", "switch")).toBe(1);
    expect(handler).toHaveBeenCalledOnce();
  });

  it("keeps each listener's events apart", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen("a", first);
    await listen("a", second);

    stopFirst();
    fake.emit("a", 1);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });

  it("drops the callback when the host refuses the subscription", async () => {
    fake.respond("event:listen", () => {
      throw new HostFailure("event:listen: not allowed");
    });
    await expect(listen("theme-changed", () => {})).rejects.toThrow(
      new HostError("event:listen: not allowed"),
    );
    expect(fake.callbackIds()).toEqual([]);
  });
});

describe("without the bridge", () => {
  it.each([
    { name: "invoke", call: () => invoke("ping") },
    { name: "listen", call: () => listen("theme-changed", () => {}) },
    { name: "setSystemTheme", call: () => setSystemTheme(true) },
  ])("$name rejects, never throws", async ({ call }) => {
    expect(window.__DUSKLIGHT__).toBeUndefined();
    let pending: Promise<unknown> | undefined;
    expect(() => {
      pending = call();
    }).not.toThrow();
    await expect(pending).rejects.toThrow(new HostError(BRIDGE_UNAVAILABLE));
    await expect(pending).rejects.toBeInstanceOf(HostError);
  });
});
