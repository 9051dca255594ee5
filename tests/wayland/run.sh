#!/usr/bin/env bash
# Runs the Wayland tests against an already built binary; builds nothing.
#
#   tests/wayland/run.sh [BUILD_DIR]        (default: build-test, relative to the repository)
#
# The program runs under a headless wlroots compositor (sway, WLR_BACKENDS=headless, no input
# devices, so no keyboard and no focus unless the compositor hands it out), with
# GDK_BACKEND=wayland and no X server, in a private D-Bus session. wlroots compositors refuse to
# run as root: run as root (as in CI), the script runs the session as the system user
# "dusklight-wl", which it creates when it is missing, and works on copies of the binary and the
# test files, so a checkout under a private home folder does not matter. Screenshots (grim) go to
# BUILD_DIR/wayland-screenshots/ for a person to look at.
#
# Output is node's spec report, then its TAP summary lines and a last line to parse:
#
#   wayland tests: N passed, N failed
#
# The exit status is node's: 0 when every test passed.
set -uo pipefail

if [ "${1:-}" = "--in-session" ]; then
  # Second stage, as the unprivileged user inside dbus-run-session: the compositor, then the tests.
  shift
  export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1
  start_sway() {
    sway -c "$SCRATCH/sway.conf" >"$SCRATCH/logs/sway.log" 2>&1 &
    sway_pid=$!
    for _ in $(seq 100); do
      kill -0 "$sway_pid" 2>/dev/null || return 1
      ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    return 1
  }
  # The GL renderer needs a render node; without one wlroots' software renderer draws.
  if ! start_sway; then
    kill "$sway_pid" 2>/dev/null
    export WLR_RENDERER=pixman
    start_sway || { echo "run.sh: sway did not start" >&2; cat "$SCRATCH/logs/sway.log" >&2; exit 1; }
  fi
  trap 'kill "$sway_pid" 2>/dev/null' EXIT
  SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock)
  WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-* | grep -v '\.lock$' | head -n1)")
  export SWAYSOCK WAYLAND_DISPLAY GDK_BACKEND=wayland NO_AT_BRIDGE=1
  unset DISPLAY
  "$@"
  exit $?
fi

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build-test}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
[ -x "$build/dusklight" ] || { echo "run.sh: no dusklight binary in $build (build it first)" >&2; exit 2; }
for tool in sway grim WebKitWebDriver dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

shots="$build/wayland-screenshots"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dusklight-wayland.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/logs" "$scratch/shots" "$scratch/tests"
chmod 700 "$scratch/runtime"
cp "$build/dusklight" "$scratch/dusklight"
cp -r "$repo/tests/system" "$repo/tests/wayland" "$scratch/tests/"
# Floating, as a settings window is on a tiling desktop; no focus when it maps (a launcher's
# token still brings it), as under a compositor that prevents focus stealing.
cat >"$scratch/sway.conf" <<'CONF'
output HEADLESS-1 resolution 1280x800 position 0 0
default_border none
default_floating_border none
xwayland disable
focus_on_window_activation focus
for_window [app_id="com.Dusklight.cn"] floating enable
no_focus [app_id="com.Dusklight.cn"]
CONF

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=dusklight-wl
  if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
      { echo "run.sh: cannot create the user $user" >&2; exit 2; }
  fi
  chown -R "$user:" "$scratch/home" "$scratch/runtime" "$scratch/logs" "$scratch/shots" "$scratch/tests"
  as_user=(runuser -u "$user" --)
fi

if ! "${as_user[@]}" env PATH="$PATH" node --version >/dev/null 2>&1; then
  echo "run.sh: the user ${user:-$(id -un)} cannot run node ($(command -v node)); install it where every user reaches it" >&2
  exit 2
fi

tap="$scratch/logs/report.tap"
cd "$scratch"
"${as_user[@]}" env -i PATH="$PATH" LANG=C.UTF-8 HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" \
  XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_STATE_HOME="$scratch/home/.local/state" XDG_CACHE_HOME="$scratch/home/.cache" \
  SCRATCH="$scratch" DUSKLIGHT_BINARY="$scratch/dusklight" WAYLAND_SHOTS="$scratch/shots" \
  dbus-run-session -- timeout --kill-after=10 300 "$scratch/tests/wayland/run.sh" --in-session \
  node --test --test-concurrency=1 --test-timeout=120000 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$tap" \
  tests/wayland/*.test.mjs
status=$?
# Taken in the session's own folder: the build folder may be where that user cannot write.
mkdir -p "$shots" && cp "$scratch"/shots/*.png "$shots"/ 2>/dev/null

[ -f "$tap" ] && grep -E '^# (tests|pass|fail|cancelled|skipped|todo) ' "$tap"
passed=$(sed -n 's/^# pass //p' "$tap" 2>/dev/null)
failed=$(sed -n 's/^# fail //p' "$tap" 2>/dev/null)
cancelled=$(sed -n 's/^# cancelled //p' "$tap" 2>/dev/null)
if [ "$status" -ne 0 ] && [ -s "$scratch/logs/sway.log" ]; then
  echo "--- sway said:"
  tail -n 20 "$scratch/logs/sway.log"
fi
echo "screenshots: $shots"
# A run cut short by the time limit writes no summary: count it as one failure.
echo "wayland tests: ${passed:-0} passed, $(( ${failed:-1} + ${cancelled:-0} )) failed"
exit "$status"
