// A stand-in for the code-hosting service's release list over real HTTPS on loopback. Test builds
// point the page's update check at https://localhost:8443 (CMakePresets.json, preset "test") and
// let the webview accept this fake's certificate for "localhost", so the real page reaches it with
// its own fetch, from its own origin, as it reaches the real service.
//
// As a module: startFakeReleases() (below). By hand:
//
//   node tests/fakes/releases.mjs [--build=build-test] [--scenario=update] [--port=8443]
//
// reads the owner, the repository and the certificate folder from the build's CMakeCache.txt,
// listens and prints one JSON line per request:
//
//   curl --cacert build-test/fake-weather/ca.pem \
//     'https://localhost:8443/repos/dusklight/Dusklight/releases?per_page=100'
//
// The certificate is the one tests/fakes/make-cert.sh makes for the fake weather service (it
// covers localhost); without a certificate folder the fake makes a throwaway one of its own.

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { listenOnLoopback } from "./loopback.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

/** The port the test build's page asks (DUSKLIGHT_RELEASE_API_HOST "localhost:8443"). */
export const DEFAULT_PORT = 8443;

/**
 * What the fake answers (the program under test is 1.5.1; the lists hold what it must and must
 * not be offered):
 * - update: a newer stable 1.6.0 whose notes carry Markdown, raw HTML, a script, an image with an
 *   onerror handler and a javascript: link; also pre-releases, one of them a "next" build;
 * - current: nothing newer than 1.5.1;
 * - null-body: the newer release has no notes (body null);
 * - last-of-100: 100 releases, the update the last of them;
 * - stable-and-beta, betas, beta-then-stable, beta-old-stable, next, no-v, upper-v: the release
 *   lists of the version rules, for trying pre-release builds by hand;
 * - rate-limited: 403 with the service's rate-limit body and headers;
 * - 500: a server error;
 * - not-json: 200 with an HTML page;
 * - object: 200 with a JSON object, not a list;
 * - slow: as update, `slowMs` late.
 */
export const SCENARIOS = [
  "update",
  "current",
  "null-body",
  "last-of-100",
  "stable-and-beta",
  "betas",
  "beta-then-stable",
  "beta-old-stable",
  "next",
  "no-v",
  "upper-v",
  "rate-limited",
  "500",
  "not-json",
  "object",
  "slow",
];

/** Set by the notes of "update" if any of their HTML or links ever runs in the page. */
export const RAN_FLAG = "__releaseNotesRan";

/** The release notes of 1.6.0 in "update": ordinary Markdown and what must never run. */
export const HOSTILE_NOTES = [
  "## What's new",
  "",
  "- Sun mode re-reads the city's sunrise and sunset after a **change of day**",
  "- The tray menu follows the language at once",
  "",
  `<script>window.${RAN_FLAG} = "script"</script>`,
  "",
  `<img src="x" onerror="window.${RAN_FLAG} = 'img'">`,
  "",
  `[Run me](javascript:window.${RAN_FLAG}='link') and <b onmouseover="window.${RAN_FLAG}='b'">bold?</b>`,
  "",
  "**Full Changelog**: https://github.com/dusklight/Dusklight/compare/v1.5.1...v1.6.0",
].join("\r\n");

/**
 * The certificate and owner/repository a build was configured with, from its CMakeCache.txt: the
 * folder of DUSKLIGHT_EXTRA_CA_FILE (where make-cert.sh put server.pem and server.key), the
 * GitHub owner and repository, and the release-list host.
 */
export function readBuildSettings(buildDir = resolve(repo, "build-test")) {
  const cache = readFileSync(resolve(buildDir, "CMakeCache.txt"), "utf8");
  const get = (name) => {
    const match = new RegExp(`^${name}:[A-Z]+=(.*)$`, "m").exec(cache);
    return match ? match[1] : "";
  };
  const caFile = get("DUSKLIGHT_EXTRA_CA_FILE");
  return {
    certDir: caFile ? dirname(caFile) : "",
    owner: get("DUSKLIGHT_GITHUB_OWNER"),
    repo: get("DUSKLIGHT_GITHUB_REPO"),
    apiHost: get("DUSKLIGHT_RELEASE_API_HOST"),
  };
}

// --- release lists ----------------------------------------------------------------------------

const AUTHOR = {
  login: "dusklight-bot",
  id: 90210417,
  node_id: "MDQ6VXNlcjkwMjEwNDE3",
  avatar_url: "https://avatars.githubusercontent.com/u/90210417?v=4",
  gravatar_id: "",
  type: "User",
  user_view_type: "public",
  site_admin: false,
};

/** One release as the service lists it, every field it sends, for `tag`. */
export function release(
  owner,
  repoName,
  tag,
  { prerelease = false, draft = false, body, index = 0 } = {},
) {
  const id = 180000000 + index * 7919;
  const api = `https://api.github.com/repos/${owner}/${repoName}`;
  const published = new Date(Date.UTC(2026, 10, 30) - index * 86_400_000)
    .toISOString()
    .replace(/\.\d+Z$/, "Z");
  return {
    url: `${api}/releases/${id}`,
    assets_url: `${api}/releases/${id}/assets`,
    upload_url: `https://uploads.github.com/repos/${owner}/${repoName}/releases/${id}/assets{?name,label}`,
    html_url: `https://github.com/${owner}/${repoName}/releases/tag/${encodeURIComponent(tag)}`,
    id,
    author: {
      ...AUTHOR,
      url: `https://api.github.com/users/${AUTHOR.login}`,
      html_url: `https://github.com/${AUTHOR.login}`,
    },
    node_id: `RE_kwDOK${id.toString(36)}`,
    tag_name: tag,
    target_commitish: "main",
    name: tag,
    draft,
    immutable: false,
    prerelease,
    created_at: published,
    updated_at: published,
    published_at: published,
    assets: [
      {
        url: `${api}/releases/assets/${id + 1}`,
        id: id + 1,
        name: `Dusklight_${tag.replace(/^v/, "")}_x64-setup.exe`,
        label: "",
        content_type: "application/x-msdownload",
        state: "uploaded",
        size: 2_914_304 + index,
        download_count: 1200 - index,
        created_at: published,
        updated_at: published,
        browser_download_url: `https://github.com/${owner}/${repoName}/releases/download/${tag}/Dusklight_${tag.replace(/^v/, "")}_x64-setup.exe`,
      },
    ],
    tarball_url: `${api}/tarball/${tag}`,
    zipball_url: `${api}/zipball/${tag}`,
    body: body === undefined ? `## ${tag}\r\n\r\n- Fixes and small improvements` : body,
  };
}

/** The release list of `scenario`, newest first as the service orders it, or undefined. */
export function releaseList(scenario, owner = "dusklight", repoName = "Dusklight") {
  const list = (entries) =>
    entries.map(([tag, options = {}], index) =>
      release(owner, repoName, tag, { ...options, index }),
    );
  const pre = { prerelease: true };
  switch (scenario) {
    case "update":
    case "slow":
      return list([
        ["v1.7.0-next.1", pre],
        ["v1.6.1-beta.1", pre],
        ["v1.6.0", { body: HOSTILE_NOTES }],
        ["v1.6.0-beta.2", pre],
        ["v1.5.1"],
        ["v1.5.0"],
        ["v1.4.2"],
      ]);
    case "current":
      return list([["v1.6.0-beta.1", pre], ["v1.5.1"], ["v1.5.0"]]);
    case "null-body":
      return list([["v1.6.0", { body: null }], ["v1.5.1"]]);
    case "last-of-100":
      return list([
        ...Array.from({ length: 99 }, (_, i) => [`v0.${Math.floor(i / 10)}.${i % 10}`]),
        ["v1.6.0"],
      ]);
    case "stable-and-beta":
      return list([["v1.6.0-beta.1", pre], ["v1.5.2"], ["v1.5.1"]]);
    case "betas":
      return list([
        ["v1.6.0-beta.3", pre],
        ["v1.6.0-beta.2", pre],
        ["v1.6.0-beta.1", pre],
        ["v1.5.1"],
      ]);
    case "beta-then-stable":
      return list([["v1.6.0"], ["v1.6.0-beta.3", pre], ["v1.5.9"]]);
    case "beta-old-stable":
      return list([["v1.6.0-beta.3", pre], ["v1.5.9"]]);
    case "next":
      return list([["v1.6.0-beta.9-next", pre], ["v1.6.0-beta.2", pre], ["v1.5.1"]]);
    case "no-v":
      return list([["1.6.0"], ["v1.5.1"]]);
    case "upper-v":
      return list([["V1.6.0"], ["v1.5.1"]]);
    default:
      return undefined;
  }
}

const RATE_LIMIT_BODY = {
  message:
    "API rate limit exceeded for 127.0.0.1. (But here's the good news: Authenticated requests get a higher rate limit. Check out the documentation for more details.)",
  documentation_url:
    "https://docs.github.com/rest/overview/resources-in-the-rest-api#rate-limiting",
};

// --- the server -------------------------------------------------------------------------------

function makeThrowawayCertificate() {
  const dir = mkdtempSync(join(tmpdir(), "dusklight-releases-cert-"));
  execFileSync(resolve(repo, "tests/fakes/make-cert.sh"), [dir], { stdio: "ignore" });
  return dir;
}

/**
 * Starts the fake on 127.0.0.1 (and ::1 on the same port when it can).
 *
 * options: certDir (server.pem and server.key, as tests/fakes/make-cert.sh makes them; a throwaway
 * one is made when it is missing), owner and repo (the repository whose list it serves; other
 * paths get 404), scenario, slowMs (the delay of "slow"), port (8443), waitMs (how long to keep
 * trying while the port is taken), onRequest (called with each log entry).
 *
 * Resolves to the fake: `port`, `certDir`, `url` (the list's address), `scenario` (settable),
 * `requests` (the log: {method, path, query, origin, headers: the names of the request headers,
 * status, problem}), `clear()`, `close()`.
 */
export async function startFakeReleases(options = {}) {
  const owner = options.owner || "dusklight";
  const repoName = options.repo || "Dusklight";
  const slowMs = options.slowMs ?? 3000;
  const ownCert = !options.certDir;
  const certDir = options.certDir || makeThrowawayCertificate();
  const tls = {
    cert: readFileSync(resolve(certDir, "server.pem")),
    key: readFileSync(resolve(certDir, "server.key")),
  };
  const listPath = `/repos/${owner}/${repoName}/releases`;

  const checkScenario = (name) => {
    if (!SCENARIOS.includes(name))
      throw new Error(`unknown scenario ${name} (one of ${SCENARIOS.join(", ")})`);
    return name;
  };
  let scenario = checkScenario(options.scenario ?? "update");
  const requests = [];
  const timers = new Set();

  async function handle(request, response) {
    const url = new URL(request.url, "https://fake.invalid");
    const entry = {
      method: request.method,
      path: url.pathname,
      query: url.search.replace(/^\?/, ""),
      origin: request.headers.origin ?? null,
      headers: Object.keys(request.headers),
      status: 0,
      problem: null,
    };
    requests.push(entry);
    const current = scenario;

    const send = (status, headers, body) => {
      entry.status = status;
      options.onRequest?.(entry);
      // The real service lets any origin read its public answers, failures included.
      response.writeHead(status, { "Access-Control-Allow-Origin": "*", ...headers });
      response.end(body);
    };
    const sendJson = (status, value, headers = {}) =>
      send(
        status,
        { "Content-Type": "application/json; charset=utf-8", ...headers },
        Buffer.from(JSON.stringify(value, null, 2)),
      );

    // A plain GET needs no preflight; one arriving means the page added something to its request.
    if (request.method === "OPTIONS") {
      entry.problem = "preflight";
      return send(
        204,
        {
          "Access-Control-Allow-Methods": "GET",
          "Access-Control-Allow-Headers": request.headers["access-control-request-headers"] ?? "",
        },
        "",
      );
    }
    if (request.method !== "GET") {
      entry.problem = "not a GET";
      return sendJson(404, { message: "Not Found" });
    }
    if (url.pathname !== listPath) {
      entry.problem = "unknown path";
      return sendJson(404, {
        message: "Not Found",
        documentation_url: "https://docs.github.com/rest",
        status: "404",
      });
    }
    if (url.search !== "?per_page=100") entry.problem = "query is not per_page=100";
    if (request.headers.authorization || request.headers.cookie) entry.problem = "credentials sent";

    if (current === "slow") {
      await new Promise((done) => {
        const timer = setTimeout(() => {
          timers.delete(timer);
          done();
        }, slowMs);
        timers.add(timer);
      });
    }
    switch (current) {
      case "rate-limited":
        return sendJson(403, RATE_LIMIT_BODY, {
          "x-ratelimit-limit": "60",
          "x-ratelimit-remaining": "0",
          "x-ratelimit-used": "60",
          "x-ratelimit-resource": "core",
          "x-ratelimit-reset": String(Math.floor(Date.now() / 1000) + 3600),
        });
      case "500":
        return sendJson(500, { message: "Server Error" });
      case "not-json":
        return send(
          200,
          { "Content-Type": "text/html; charset=utf-8" },
          "<!DOCTYPE html><html><head><title>Unicorn!</title></head><body><p>No server is currently available.</p></body></html>\n",
        );
      case "object":
        return sendJson(200, {
          message: "Not Found",
          documentation_url: "https://docs.github.com/rest/releases/releases#list-releases",
        });
      default:
        return sendJson(200, releaseList(current, owner, repoName), {
          "x-ratelimit-limit": "60",
          "x-ratelimit-remaining": "59",
          "x-github-media-type": "github.v3; format=json",
        });
    }
  }

  const onRequest = (request, response) =>
    handle(request, response).catch((error) => response.destroy(error));

  let listener;
  try {
    listener = await listenOnLoopback(tls, onRequest, {
      port: options.port ?? DEFAULT_PORT,
      waitMs: options.waitMs ?? 0,
    });
  } catch (error) {
    if (ownCert) rmSync(certDir, { recursive: true, force: true });
    throw error;
  }
  const { port } = listener;

  return {
    port,
    certDir,
    url: `https://localhost:${port}${listPath}?per_page=100`,
    get scenario() {
      return scenario;
    },
    set scenario(name) {
      scenario = checkScenario(name);
    },
    requests,
    clear() {
      requests.length = 0;
    },
    async close() {
      for (const timer of timers) clearTimeout(timer);
      await listener.close();
      if (ownCert) rmSync(certDir, { recursive: true, force: true });
    },
  };
}

// --- by hand ----------------------------------------------------------------------------------

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const flag = (name, fallback) => {
    const given = process.argv.find((arg) => arg.startsWith(`--${name}=`));
    return given ? given.slice(name.length + 3) : fallback;
  };
  let built = {};
  try {
    built = readBuildSettings(resolve(flag("build", resolve(repo, "build-test"))));
  } catch {
    // No configured build: a throwaway certificate and the default repository.
  }
  const fake = await startFakeReleases({
    certDir: flag("cert-dir", built.certDir),
    owner: flag("owner", built.owner),
    repo: flag("repo", built.repo),
    scenario: flag("scenario", "update"),
    slowMs: Number(flag("slow-ms", "3000")),
    port: Number(flag("port", String(DEFAULT_PORT))),
    onRequest: (entry) => console.log(JSON.stringify(entry)),
  });
  console.log(`fake release list at ${fake.url}, scenario ${fake.scenario}; Ctrl+C ends it`);
  process.on("SIGINT", () => fake.close().then(() => process.exit(0)));
  process.on("SIGTERM", () => fake.close().then(() => process.exit(0)));
}
