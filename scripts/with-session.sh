#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own Xvfb display (with a compositor, so
# transparent windows are drawn as on a real desktop), its own D-Bus session bus and its own
# settings store, so nothing touches the user's real session.
#
#   scripts/with-session.sh [--keep-home] COMMAND [ARGS...]
#
# Without --keep-home the command also gets a throwaway HOME and XDG folders, and addresses meant
# for the default browser are recorded in $OPENED_URLS_FILE instead of opened.
set -euo pipefail

keep_home=0
if [ "${1:-}" = "--keep-home" ]; then keep_home=1; shift; fi
[ $# -gt 0 ] || { echo "usage: $0 [--keep-home] COMMAND [ARGS...]" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dusklight-session.XXXXXX")
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${comp_pid:-}" ] && kill "$comp_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ "$keep_home" = 0 ]; then
  export HOME="$scratch/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"

  # Addresses the program hands to "the default browser" are written to a file instead, so that
  # nothing is launched and nothing leaves the machine; tests read OPENED_URLS_FILE, and the
  # WebKit variables the opened program was given in OPENED_URLS_FILE.env.
  export OPENED_URLS_FILE="$scratch/opened-urls"
  cat >"$scratch/record-opened" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$OPENED_URLS_FILE"
env | grep '^WEBKIT_' >>"$OPENED_URLS_FILE.env" || true
SCRIPT
  chmod +x "$scratch/record-opened"
  mkdir -p "$XDG_DATA_HOME/applications"
  cat >"$XDG_DATA_HOME/applications/record-opened.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Record opened addresses
Exec=$scratch/record-opened %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;
NoDisplay=true
ENTRY
  {
    echo "[Default Applications]"
    for scheme in http https mailto tel; do echo "x-scheme-handler/$scheme=record-opened.desktop"; done
  } >"$XDG_CONFIG_HOME/mimeapps.list"
fi
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Xvfb picks a free display itself and writes its number to the given descriptor.
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
[ -s "$scratch/display" ] || { echo "with-session: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$scratch/display")"
if command -v xcompmgr >/dev/null; then
  xcompmgr >/dev/null 2>&1 &
  comp_pid=$!
fi
export GSETTINGS_BACKEND=dconf NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
exec 3>&-
dbus-run-session -- "$@"
