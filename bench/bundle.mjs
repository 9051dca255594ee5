// The size of what the host embeds: every file of the page's build, Brotli-compressed at the
// quality the embedding tool uses, and their sum. The budget the project keeps is 400 KB.
//
//   node bench/bundle.mjs [DIST_DIR]        (default build/page-dist: the release build's page)

import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { constants, brotliCompressSync } from "node:zlib";

const dist = process.argv[2] ?? new URL("../build/page-dist", import.meta.url).pathname;
const BUDGET = 400 * 1000;

function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? files(path) : [path];
  });
}

let sum = 0;
const rows = files(dist)
  .sort()
  .map((path) => {
    const raw = readFileSync(path);
    const packed = brotliCompressSync(raw, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
        [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
      },
    }).length;
    sum += packed;
    return [relative(dist, path), raw.length, packed];
  });
for (const [name, raw, packed] of rows) {
  console.log(
    `${name.padEnd(40)} ${String(raw).padStart(9)} B  brotli ${String(packed).padStart(8)} B`,
  );
}
console.log(
  `embedded page, brotli total: ${sum} B (${(sum / 1000).toFixed(1)} KB; budget ${BUDGET / 1000} KB)`,
);
