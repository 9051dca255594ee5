#!/usr/bin/env bash
# Runs every test layer against a test build and ends with one line "N passed, N failed".
#
#   scripts/test-all.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]     (default build-test build-windows)
#
# Each layer prints its own summary; this script reads the counts from each summary. A check
# with no count of its own (the lint runs) counts as one test.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
windows_build=${2:-build-windows}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0

add() { passed=$((passed + ${1:-0})); failed=$((failed + ${2:-0})); }

# A check that passes or fails as a whole.
check() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then add 1 0; else add 0 1; echo "== $name FAILED"; echo "-- $name" >>"$logs/failures"; fi
}

# A layer that prints its own counts: $1 name, $2 log file, $3 counting function, then the command.
layer() {
  local name=$1 log=$2 count=$3
  shift 3
  echo "== $name"
  "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  read -r p f < <($count "$log")
  p=${p:-0}
  f=${f:-0}
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi  # a crash before any summary still fails
  if [ "$p" -eq 0 ] && [ "$f" -eq 0 ]; then f=1; echo "== $name ran no test"; fi
  add "$p" "$f"
  if [ "$f" -gt 0 ]; then what_failed "$name" "$log" >>"$logs/failures"; fi
}

# What failed in a layer's log, briefly, for the end of the run: the end of a long run's output is
# often all that is kept of it. node's spec report ends with its failing tests and their errors,
# CTest lists its failed tests, Vitest marks its failed files and tests.
what_failed() {
  local plain
  plain=$(sed 's/\x1b\[[0-9;]*m//g' "$2")
  echo "-- $1"
  sed -n '/failing tests:/,$p' <<<"$plain" | grep -vE '^\s*$|^\s+at |node:internal' | head -n 24
  grep -A12 'The following tests FAILED' <<<"$plain" | head -n 14
  grep -E '^\s*(FAIL|×) ' <<<"$plain" | head -n 12
}

count_ctest() {
  local line total failures
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n1)
  failures=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  [ -n "$line" ] && echo "$((total - failures)) $failures"
}

count_vitest() {
  local line
  line=$(sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -E '^\s*Tests\s' | tail -n1)
  echo "$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)" \
       "$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)"
}

# tests/system/run.sh ends with "system tests: N passed, N failed" (cancelled tests count as failed).
count_system() {
  grep -E '^system tests: [0-9]+ passed, [0-9]+ failed$' "$1" | tail -n1 | sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed/\1 \2/'
}

# tests/wayland/run.sh ends with "wayland tests: N passed, N failed" (cancelled tests count as failed).
count_wayland() {
  grep -E '^wayland tests: [0-9]+ passed, [0-9]+ failed$' "$1" | tail -n1 | sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed/\1 \2/'
}

# tests/package/package_test.sh ends with "package tests: N passed, N failed".
count_package() {
  grep -E '^package tests: [0-9]+ passed, [0-9]+ failed$' "$1" | tail -n1 | sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed/\1 \2/'
}

check "host format and lint" scripts/lint-host.sh "$build" "$windows_build"
check "page lint (eslint, prettier)" bash -c 'cd page && npm run --silent lint && npx prettier --check ../tests/system ../tests/wayland ../bench'
layer "host unit tests" "$logs/ctest.log" count_ctest ctest --test-dir "$build" --output-on-failure -j 2 --timeout 120
# The same unit tests and the fuzzer's corpus, built with AddressSanitizer and UBSan (make build-test
# builds them into build-asan).
asan_build=${ASAN_BUILD:-build-asan}
if [ -d "$asan_build" ]; then
  layer "host unit tests under AddressSanitizer and UBSan" "$logs/asan.log" count_ctest \
    env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$asan_build" --output-on-failure -j 2 --timeout 300
else
  echo "== host unit tests under AddressSanitizer and UBSan: no $asan_build (make build-test builds it)"
fi
layer "page unit tests" "$logs/vitest.log" count_vitest bash -c 'cd page && npx vitest run --reporter=default'
layer "system tests" "$logs/system.log" count_system tests/system/run.sh "$build"
layer "Wayland" "$logs/wayland.log" count_wayland tests/wayland/run.sh "$build"
# The .deb of the release build (make package builds it into build/).
layer "package" "$logs/package.log" count_package tests/package/package_test.sh "${PACKAGE_BUILD:-build}"
layer "Windows backend under Wine" "$logs/wine.log" count_ctest scripts/with-session.sh scripts/test-windows.sh "$windows_build"

echo
if [ -s "$logs/failures" ]; then
  echo "== what failed"
  cat "$logs/failures"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
