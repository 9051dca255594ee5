#!/usr/bin/env bash
# Runs the system tests against an already built binary; builds nothing.
#
#   tests/system/run.sh [BUILD_DIR]        (default: build-test, relative to the repository)
#
# BUILD_DIR must be a test build (-DDUSKLIGHT_ALLOW_AUTOMATION=ON), or WebKitWebDriver cannot
# drive the window. The tests run one file at a time inside scripts/with-session.sh (private
# Xvfb display, D-Bus session and dconf store, throwaway HOME), each file under 300 s (a few live
# through minutes of the clock, as their page sleeps between moments), the whole run under 1800 s. Output is node's spec report, then the TAP summary lines ("# pass N",
# "# fail N", ...) and a last line to parse:
#
#   system tests: N passed, N failed
#
# The fake weather service's own tests (tests/fakes) run first, in the same report. The program's
# sun mode reaches that fake on 127.0.0.1:443, which needs root (as in CI) or the right to bind
# low ports (CAP_NET_BIND_SERVICE, or sysctl net.ipv4.ip_unprivileged_port_start=443).
#
# The exit status is node's: 0 when every test passed.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build-test}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
[ -x "$build/dusklight" ] || { echo "run.sh: no dusklight binary in $build (build it first)" >&2; exit 2; }

tap=$(mktemp "${TMPDIR:-/tmp}/dusklight-system.XXXXXX.tap")
trap 'rm -f "$tap"' EXIT

cd "$repo"
DUSKLIGHT_BINARY="$build/dusklight" scripts/with-session.sh \
  timeout --kill-after=10 1800 \
  node --test --test-concurrency=1 --test-timeout=300000 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$tap" \
  tests/fakes/*.test.mjs tests/system/*.test.mjs
status=$?

grep -E '^# (tests|pass|fail|cancelled|skipped|todo) ' "$tap"
passed=$(sed -n 's/^# pass //p' "$tap")
failed=$(sed -n 's/^# fail //p' "$tap")
cancelled=$(sed -n 's/^# cancelled //p' "$tap")
# A run cut short by the time limit writes no summary: count it as one failure.
echo "system tests: ${passed:-0} passed, $(( ${failed:-1} + ${cancelled:-0} )) failed"
exit "$status"
