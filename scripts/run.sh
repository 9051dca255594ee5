#!/usr/bin/env bash
# Starts Dusklight. With no display to show it on, it starts inside Xvfb with a private D-Bus
# session instead, and says so.
set -euo pipefail
binary=${1:-build/dusklight}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$binary"
fi
echo "run: no display found; starting Dusklight inside Xvfb with a private D-Bus session (Ctrl+C ends it)"
exec "$(dirname "$0")/with-session.sh" --keep-home "$binary"
