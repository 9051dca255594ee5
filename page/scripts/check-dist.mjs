// Fails the build unless dist/ holds exactly the files the host embeds: the host compiles every
// file of dist/ into its binary and its own test counts them, so a stray chunk (a vendor split,
// a preload polyfill, an inlined asset) must stop the build here rather than surface there.

import { readdirSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

// The folder vite.config.ts builds into.
const dist = process.env.DUSKLIGHT_PAGE_OUT ?? fileURLToPath(new URL("../dist", import.meta.url));

// Vite's content hashes are base64url-like.
const hash = "[A-Za-z0-9_-]+";
const expected = [
  ["index.html", /^index\.html$/],
  ["dusklight.svg", /^dusklight\.svg$/],
  ["shell-logo.svg", /^shell-logo\.svg$/],
  ["the entry script", new RegExp(`^assets/index-${hash}\\.js$`)],
  ["the settings view", new RegExp(`^assets/SettingsView-${hash}\\.js$`)],
  ["the stylesheet", new RegExp(`^assets/index-${hash}\\.css$`)],
  ...[
    "en-US",
    "es-ES",
    "ja-JP",
    "zh-CN",
    "zh-HK",
    "de-DE",
    "fr-FR",
    "it-IT",
    "pt-BR",
    "ru-RU",
    "uk-UA",
    "pl-PL",
    "nl-NL",
    "tr-TR",
    "ko-KR",
  ].map((locale) => [`the ${locale} texts`, new RegExp(`^assets/${locale}-${hash}\\.js$`)]),
];

function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? listFiles(path) : [relative(dist, path).split(sep).join("/")];
  });
}

let files;
try {
  files = listFiles(dist).sort();
} catch (err) {
  console.error(`check-dist: cannot read ${dist}: ${err.message}`);
  process.exit(1);
}

const problems = [];
const claimed = new Set();
for (const [what, pattern] of expected) {
  const matches = files.filter((file) => pattern.test(file));
  if (matches.length !== 1) {
    const found = matches.length > 0 ? `: ${matches.join(", ")}` : "";
    problems.push(`expected one file for ${what}, found ${matches.length}${found}`);
  }
  matches.forEach((file) => claimed.add(file));
}
for (const file of files) {
  if (!claimed.has(file)) problems.push(`unexpected file ${file}`);
}

if (problems.length > 0) {
  console.error(`check-dist: ${dist} is not what the host embeds:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
console.log(`check-dist: ${dist} holds the ${files.length} expected files`);
