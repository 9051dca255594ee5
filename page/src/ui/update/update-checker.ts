// Finds the release that counts as the update for the running version in the project's release
// list. A stable version is offered the newest stable release; a pre-release is offered the next
// pre-release of the same base version, or else the stable release of that base or a newer one.
import { githubPage, project } from "../../build-settings";

/** What the update line shows and the dialog opens. */
export interface UpdateInfo {
  /** The release's tag without its leading "v". */
  latestVersion: string;
  /** The release notes, Markdown; empty when the release has none. */
  releaseNotes: string;
  /** The release's web page. */
  releaseUrl: string;
}

/** The fields read from one entry of the release list. */
interface Release {
  tag_name: string;
  prerelease: unknown;
  draft: unknown;
  body: unknown;
  html_url: unknown;
}

/** The release list: the first page of 100, in the service's order. */
export const releasesUrl = `https://${project.releaseApiHost}/repos/${project.githubOwner}/${project.githubRepo}/releases?per_page=100`;

/** Drops one lower-case "v" at the very start, then the white space around the rest. */
export function normalizeVersion(tag: string): string {
  return (tag.startsWith("v") ? tag.slice(1) : tag).trim();
}

function versionPart(part: string | undefined): number {
  return part !== undefined && /^\d+$/.test(part) ? Number(part) : 0;
}

/**
 * Negative when a is older than b, positive when newer, 0 when equal. Parts are compared as
 * numbers; a part that is missing or not a plain number counts as 0.
 */
export function compareVersions(a: string, b: string): number {
  const left = a.split(".");
  const right = b.split(".");
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i++) {
    const diff = versionPart(left[i]) - versionPart(right[i]);
    if (diff !== 0) return diff;
  }
  return 0;
}

/**
 * "1.6.0-beta.3" gives base "1.6.0" and beta 3. A piece after "-beta." that does not begin with
 * a digit gives beta 0; a version without exactly one "-beta." gives nothing.
 */
export function parseBeta(version: string): { base: string; beta: number } | undefined {
  const [base, beta, ...rest] = version.split("-beta.");
  if (base === undefined || beta === undefined || rest.length > 0) return undefined;
  const digits = /^\d+/.exec(beta);
  return { base, beta: digits ? Number.parseInt(digits[0], 10) : 0 };
}

function betaNumber(version: string): number {
  return parseBeta(version)?.beta ?? 0;
}

function toInfo(release: Release): UpdateInfo {
  return {
    latestVersion: normalizeVersion(release.tag_name),
    releaseNotes: typeof release.body === "string" ? release.body : "",
    releaseUrl:
      typeof release.html_url === "string" && release.html_url !== ""
        ? release.html_url
        : `${githubPage}/releases`,
  };
}

// Orders by version, lowest first; Array.prototype.sort is stable, so equal versions keep the
// service's order.
function byVersion(releases: Release[]): Release[] {
  return [...releases].sort((a, b) =>
    compareVersions(normalizeVersion(a.tag_name), normalizeVersion(b.tag_name)),
  );
}

function isStable(release: Release): boolean {
  return release.prerelease === false && release.draft === false;
}

/** The update among `releases` for `currentVersion`, or undefined when there is none. */
export function selectUpdate(currentVersion: string, releases: Release[]): UpdateInfo | undefined {
  const current = currentVersion.trim();
  const isBeta = current.includes("beta");
  const base = isBeta ? (current.split("-")[0] ?? "").trim() : current;

  if (isBeta) {
    const currentBeta = betaNumber(current);
    // The nearest newer pre-release, not the newest: a tester walks through them in order.
    const candidates = releases.filter(
      (r) =>
        r.prerelease === true &&
        !r.tag_name.includes("next") &&
        normalizeVersion(r.tag_name).startsWith(`${base}-beta.`),
    );
    const next = [...candidates]
      .sort(
        (a, b) =>
          betaNumber(normalizeVersion(a.tag_name)) - betaNumber(normalizeVersion(b.tag_name)),
      )
      .find((r) => betaNumber(normalizeVersion(r.tag_name)) > currentBeta);
    if (next) {
      const info = toInfo(next);
      console.log(`检测到新测试版本: v${info.latestVersion}`);
      return info;
    }

    const stable = releases.filter(isStable);
    console.log(
      "beta fallback - 正式版本:",
      stable.map((r) => normalizeVersion(r.tag_name)),
    );
    const release = stable.find((r) => normalizeVersion(r.tag_name) === base);
    if (release) {
      const info = toInfo(release);
      console.log(`beta fallback - 检测到正式版更新: v${info.latestVersion}`);
      return info;
    }
    if (stable.length > 0) {
      const top = byVersion(stable).at(-1)!;
      if (compareVersions(base, normalizeVersion(top.tag_name)) <= 0) {
        const info = toInfo(top);
        console.log(`beta fallback - 检测到正式版更新: v${info.latestVersion}`);
        return info;
      }
    }
    return undefined;
  }

  const stable = releases.filter(isStable);
  if (stable.length === 0) return undefined;
  const top = byVersion(stable).at(-1)!;
  const latest = normalizeVersion(top.tag_name);
  console.log("当前版本:", current, "最新正式版本:", latest);
  if (compareVersions(current, latest) < 0) {
    const info = toInfo(top);
    console.log(`检测到新正式版本: v${info.latestVersion}`);
    return info;
  }
  return undefined;
}

// An entry without a text tag cannot be compared with anything; it is left out rather than
// letting one odd entry hide every other release.
function isRelease(entry: unknown): entry is Release {
  return (
    typeof entry === "object" &&
    entry !== null &&
    typeof (entry as { tag_name?: unknown }).tag_name === "string"
  );
}

/**
 * Asks the release list for the update to `currentVersion`. Never rejects: a failed request or
 * an unreadable answer is written to the console and gives undefined, as "nothing newer" does.
 */
export async function checkForUpdate(currentVersion: string): Promise<UpdateInfo | undefined> {
  try {
    // The page's own fetch, as a plain cross-origin GET: the service answers it with
    // Access-Control-Allow-Origin: *, and a request without headers or credentials needs no
    // preflight.
    const response = await fetch(releasesUrl, { credentials: "omit" });
    if (!response.ok) throw new Error(`GitHub API 请求失败: ${response.status}`);
    const list: unknown = await response.json();
    if (!Array.isArray(list)) throw new Error("the release list is not a list");
    // One page only: whatever the service sends beyond the first 100 is not looked at.
    return selectUpdate(currentVersion, list.slice(0, 100).filter(isRelease));
  } catch (err) {
    console.error("检测更新失败:", err);
    return undefined;
  }
}

/** The update check as the update line uses it; tests hand the line a stand-in. */
export type UpdateChecker = (currentVersion: string) => Promise<UpdateInfo | undefined>;
