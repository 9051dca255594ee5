#!/usr/bin/env bash
# Runs the Windows backend's tests (the windows-test build) under Wine, in a throwaway prefix.
#
#   scripts/test-windows.sh [BUILD_DIR]     (default build-windows; needs a display: run it
#                                            inside scripts/with-session.sh)
#
# Broadcasts reach windows of other processes and the tray works only with an X display. The
# prefix is made before CTest lists the tests, a persistent wineserver and one windowed process
# stay up for the whole run (each test process then starts in a fraction of a second instead of
# seconds), and Wine's crash dialog is off, so a crashing test fails instead of waiting forever.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
[ -n "${DISPLAY:-}" ] || { echo "test-windows: no display; run inside scripts/with-session.sh" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dusklight-wine.XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=scripts/wine-run.sh
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$WINEPREFIX"
wineserver -p
"$wine" wineboot --init >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
# A windowed process that lives through the run keeps Wine's desktop process up between tests.
"$wine" "$build/helpers/idle_window.exe" >/dev/null 2>&1 &

ctest --test-dir "$build" --output-on-failure -j 2 --timeout 90
