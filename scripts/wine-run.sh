#!/usr/bin/env bash
# Runs a Windows executable under Wine: the emulator of the Windows cross build, so CTest can run
# the tests. Debian keeps the 64-bit loader outside PATH.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#
# The prefix, debug channels and DLL overrides come from the environment that
# scripts/test-windows.sh sets up; run on its own it uses Wine's defaults.
set -euo pipefail
for wine in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  [ -n "$wine" ] && [ -x "$wine" ] && exec "$wine" "$@"
done
echo "wine-run: Wine is not installed (run scripts/install-deps.sh)" >&2
exit 127
