import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import {
  checkForUpdate,
  compareVersions,
  normalizeVersion,
  parseBeta,
  releasesUrl,
  selectUpdate,
} from "./update-checker";

interface Rel {
  tag_name: string;
  prerelease: boolean;
  draft: boolean;
  body: string | null;
  html_url: string;
}

const stable = (tag: string, extra: Partial<Rel> = {}): Rel => ({
  tag_name: tag,
  prerelease: false,
  draft: false,
  body: `notes of ${tag}`,
  html_url: `https://github.example/releases/tag/${tag}`,
  ...extra,
});
const pre = (tag: string) => stable(tag, { prerelease: true });

describe("version rules", () => {
  it.each([
    ["v1.5.2", "1.5.2"],
    ["1.5.2", "1.5.2"],
    ["V1.5.2", "V1.5.2"],
    ["vv1.0", "v1.0"],
    [" v1.2 ", "v1.2"],
    ["v 1.2", "1.2"],
    ["", ""],
  ])("normalizeVersion(%j) is %j", (tag, version) => {
    expect(normalizeVersion(tag)).toBe(version);
  });

  it.each([
    ["1.5.1", "1.5.2", -1],
    ["1.10.0", "1.9.0", 1],
    ["1.5", "1.5.0", 0],
    ["1.5.0.1", "1.5", 1],
    ["V1.2", "0.2", 0], // "V1" is not a number and counts as 0
    ["1..2", "1.0.2", 0],
    ["", "0", 0],
    ["1.6.0-beta.2", "1.6.1", -1], // "0-beta" counts as 0, the beta number becomes a 4th part
  ])("compareVersions(%j, %j) has the sign of %i", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it.each([
    ["1.6.0-beta.3", { base: "1.6.0", beta: 3 }],
    ["1.6.0-beta.12rc", { base: "1.6.0", beta: 12 }],
    ["1.6.0-beta.x", { base: "1.6.0", beta: 0 }],
    ["1.6.0", undefined],
    ["1.6.0-beta.1-beta.2", undefined],
  ])("parseBeta(%j)", (version, parsed) => {
    expect(parseBeta(version)).toEqual(parsed);
  });
});

describe("selecting the update", () => {
  it.each<[string, string, Rel[], string | undefined]>([
    ["stable skips pre-releases", "1.5.1", [pre("v1.6.0-beta.1"), stable("v1.5.2")], "1.5.2"],
    ["stable, already newest", "1.5.1", [stable("v1.5.1"), stable("v1.4.0")], undefined],
    [
      "the newest stable, not the first",
      "1.5.1",
      [stable("v1.5.2"), stable("v1.7.0"), stable("v1.6.3")],
      "1.7.0",
    ],
    [
      "drafts are not offered",
      "1.5.1",
      [stable("v1.9.0", { draft: true }), stable("v1.5.2")],
      "1.5.2",
    ],
    ["with and without v compare equal", "1.5.1", [stable("1.5.1")], undefined],
    [
      "with and without v compare equal (newer)",
      "1.5.1",
      [stable("1.5.3"), stable("v1.5.2")],
      "1.5.3",
    ],
    ["upper-case V counts as 0 in its first part", "1.5.1", [stable("V2.0.0")], undefined],
    ["no version from the host: 0.1.1", "0.1.1", [stable("v0.1.0"), stable("v1.5.1")], "1.5.1"],
    ["current with white space", " 1.5.1 ", [stable("v1.5.1")], undefined],
    ["no stable releases at all", "1.5.1", [pre("v1.6.0-beta.1")], undefined],
    [
      "the nearest newer pre-release",
      "1.6.0-beta.1",
      [pre("v1.6.0-beta.3"), pre("v1.6.0-beta.2")],
      "1.6.0-beta.2",
    ],
    [
      "a pre-release tagged next is never offered",
      "1.6.0-beta.1",
      [pre("v1.6.0-beta.9-next"), pre("v1.6.0-beta.2")],
      "1.6.0-beta.2",
    ],
    [
      "only next pre-releases: fall back to stable",
      "1.6.0-beta.1",
      [pre("v1.6.0-beta.5-next"), stable("v1.5.9")],
      undefined,
    ],
    [
      "pre-releases of another base are not candidates",
      "1.6.0-beta.1",
      [pre("v1.7.0-beta.2")],
      undefined,
    ],
    [
      "beta falls back to its stable release",
      "1.6.0-beta.3",
      [pre("v1.6.0-beta.2"), stable("v1.6.0")],
      "1.6.0",
    ],
    [
      "beta falls back to a newer stable release",
      "1.6.0-beta.3",
      [stable("v1.5.9"), stable("v1.7.1")],
      "1.7.1",
    ],
    ["beta with only an older stable release", "1.6.0-beta.3", [stable("v1.5.9")], undefined],
    ["beta with nothing stable", "1.6.0-beta.3", [pre("v1.6.0-beta.3")], undefined],
  ])("%s", (_name, current, releases, expected) => {
    expect(selectUpdate(current, releases)?.latestVersion).toBe(expected);
  });

  it("the exact stable release of a beta's base wins, the first of equal tags", () => {
    const info = selectUpdate("1.6.0-beta.3", [
      stable("v1.7.0"),
      stable("v1.6.0", { html_url: "first" }),
      stable("1.6.0", { html_url: "second" }),
    ]);
    expect(info?.releaseUrl).toBe("first");
  });

  it("makes the result from the release: notes, page, normalised tag", () => {
    expect(selectUpdate("1.5.1", [stable("v1.5.2", { body: null })])).toEqual({
      latestVersion: "1.5.2",
      releaseNotes: "",
      releaseUrl: "https://github.example/releases/tag/v1.5.2",
    });
  });

  it("writes what it compared and what it found", () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    selectUpdate("1.5.1", [stable("v1.5.2")]);
    selectUpdate("1.6.0-beta.1", [pre("v1.6.0-beta.2")]);
    selectUpdate("1.6.0-beta.3", [stable("v1.6.0")]);
    expect(log.mock.calls).toEqual([
      ["当前版本:", "1.5.1", "最新正式版本:", "1.5.2"],
      ["检测到新正式版本: v1.5.2"],
      ["检测到新测试版本: v1.6.0-beta.2"],
      ["beta fallback - 正式版本:", ["1.6.0"]],
      ["beta fallback - 检测到正式版更新: v1.6.0"],
    ]);
    log.mockRestore();
  });
});

describe("checkForUpdate", () => {
  let errors: MockInstance<typeof console.error>;
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const answer = (body: string, status = 200) => {
    const fetch = vi.fn(() => Promise.resolve(new Response(body, { status })));
    vi.stubGlobal("fetch", fetch);
    return fetch;
  };

  it("asks for one page of 100 releases without headers or credentials", async () => {
    const fetch = answer(JSON.stringify([stable("v9.0.0")]));
    await expect(checkForUpdate("1.5.1")).resolves.toMatchObject({ latestVersion: "9.0.0" });
    expect(releasesUrl).toMatch(/^https:\/\/[^/]+\/repos\/[^/]+\/[^/]+\/releases\?per_page=100$/);
    expect(fetch).toHaveBeenCalledWith(releasesUrl, { credentials: "omit" });
  });

  it("passes over entries without a text tag", async () => {
    answer(JSON.stringify([null, { tag_name: 3 }, stable("v1.5.2")]));
    await expect(checkForUpdate("1.5.1")).resolves.toMatchObject({ latestVersion: "1.5.2" });
  });

  it.each([
    ["a refusal", '{"message":"API rate limit exceeded"}', 403, "GitHub API 请求失败: 403"],
    ["a server error", "oops", 500, "GitHub API 请求失败: 500"],
    ["a body that is not JSON", "<html>", 200, "JSON"],
    ["an object instead of a list", '{"message":"Not Found"}', 200, "not a list"],
  ])("%s ends in no result and one console line", async (_name, body, status, message) => {
    answer(body, status);
    await expect(checkForUpdate("1.5.1")).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0]?.[0]).toBe("检测更新失败:");
    expect(String(errors.mock.calls[0]?.[1])).toContain(message);
  });

  it("a failed connection ends in no result", async () => {
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("Load failed")));
    await expect(checkForUpdate("1.5.1")).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith("检测更新失败:", expect.any(TypeError));
  });

  it("looks only at the first 100 releases", async () => {
    const list = Array.from({ length: 100 }, (_, i) => stable(`v1.0.${i}`));
    answer(JSON.stringify([...list, stable("v9.9.9")]));
    await expect(checkForUpdate("1.0.0")).resolves.toMatchObject({ latestVersion: "1.0.99" });
  });
});
