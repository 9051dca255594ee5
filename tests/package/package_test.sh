#!/usr/bin/env bash
# Checks the .deb that `make package` builds, as a user meets it: lintian finds no errors, its
# dependencies can be met on this machine, it holds the program, the launcher entry, the icons and
# the metadata (each valid), and the program starts from where the package puts it, names its
# window by its identifier and hands a second start over to the first.
#
#   tests/package/package_test.sh [BUILD_DIR]       (default: build, the release build)
#
# Ends with one line to parse: "package tests: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok - $1"; }
fail() { failed=$((failed + 1)); echo "not ok - $1"; }
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
summary() { echo "package tests: $passed passed, $failed failed"; }

shopt -s nullglob
debs=("$build"/dusklight_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  fail "exactly one package in $build (found ${#debs[@]}; make package builds it)"
  summary
  exit 1
fi
deb=${debs[0]}
root=$(mktemp -d "${TMPDIR:-/tmp}/dusklight-package.XXXXXX")
trap 'rm -rf "$root"' EXIT

lintian_clean() {
  # Warnings are shown, errors fail.
  lintian --fail-on error --tag-display-limit 0 "$deb"
}
check "lintian reports no error" lintian_clean

depends_from_binary() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  grep -q 'libwebkit2gtk-4.1-0' <<<"$depends" && grep -q 'libgtk-3-0' <<<"$depends" && grep -q 'libc6 (>=' <<<"$depends" &&
    grep -q 'libsoup-3.0-0' <<<"$depends" && ! grep -q 'libcurl' <<<"$depends"
}
check "its dependencies are computed from the binary" depends_from_binary
check "its dependencies can be met here" apt-get install --simulate --quiet=2 "$(realpath "$deb")"

dpkg-deb -x "$deb" "$root"
share=$root/usr/share
expected=(
  usr/bin/dusklight
  usr/lib/dusklight/libdusklight-web-extension.so
  usr/share/applications/com.Dusklight.cn.desktop
  usr/share/metainfo/com.dusklight.cn.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/com.Dusklight.cn.svg
  usr/share/doc/dusklight/copyright
  usr/share/doc/dusklight/changelog.Debian.gz
)
for size in 16 22 24 32 48 64 128 256; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/com.Dusklight.cn.png"); done
holds_files() {
  local missing=0
  for file in "${expected[@]}"; do
    [ -s "$root/$file" ] || { echo "missing: /$file"; missing=1; }
  done
  [ -x "$root/usr/bin/dusklight" ] || { echo "/usr/bin/dusklight is not executable"; missing=1; }
  return "$missing"
}
check "it installs the program, its web-process extension, launcher, icons, metadata and documents" holds_files

icons_sized() {
  local size got
  for size in 16 22 24 32 48 64 128 256; do
    got=$(identify -format '%wx%h' "$share/icons/hicolor/${size}x${size}/apps/com.Dusklight.cn.png") || return 1
    [ "$got" = "${size}x${size}" ] || { echo "the ${size}x${size} icon is $got"; return 1; }
  done
}
check "each icon has the size of its folder" icons_sized

entry_valid() {
  local entry=$share/applications/com.Dusklight.cn.desktop
  desktop-file-validate "$entry" || return 1
  grep -qx 'Exec=dusklight' "$entry" && grep -qx 'Icon=com.Dusklight.cn' "$entry" &&
    grep -qx 'StartupWMClass=com.Dusklight.cn' "$entry" && grep -qx 'StartupNotify=true' "$entry"
}
check "the launcher entry is valid and starts the installed program" entry_valid
check "the AppStream metadata is valid" appstreamcli validate --no-net "$share/metainfo/com.dusklight.cn.metainfo.xml"

# The installed program in a private session: it starts, its window carries the identifier as
# its class (what docks match StartupWMClass against), and a second start from the launcher hands
# over to it with its startup id and ends.
starts_and_hands_over() {
  local log=$root/run.log
  "$root/usr/bin/dusklight" >"$log" 2>&1 &
  local pid=$!
  local up=0
  for _ in $(seq 100); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner com.Dusklight.cn 2>/dev/null | grep -q true; then
      up=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  local ok=1
  if [ "$up" = 0 ]; then
    echo "the installed program did not start:"
    cat "$log"
    ok=0
  else
    # The settings window by its title and class: an untitled window of the same class, never
    # mapped and kept from the window manager (override-redirect), comes and goes while the
    # program starts, and a check that saw only that one failed.
    local window='"Dusklight": ("com.Dusklight.cn" "com.Dusklight.cn")'
    # Up to 20 s each: the window and the web process come after the bus name, later still on a
    # loaded machine; a wait that is met ends at once.
    for _ in $(seq 200); do
      xwininfo -root -tree | grep -qF "$window" && break
      sleep 0.1
    done
    xwininfo -root -tree | grep -qF "$window" ||
      { echo "no window of class com.Dusklight.cn"; xwininfo -root -tree | grep '("' ; ok=0; }
    # The web process loads our extension from the package's library folder.
    local web=""
    for _ in $(seq 200); do
      web=$(pgrep -P "$pid" -f WebKitWebProcess | head -n1)
      [ -n "$web" ] && grep -qs libdusklight-web-extension "/proc/$web/maps" && break
      sleep 0.1
    done
    grep -qs libdusklight-web-extension "/proc/${web:-0}/maps" ||
      { echo "the web process (${web:-none}) did not load lib/dusklight/libdusklight-web-extension.so beside the program"; ok=0; }
    local second
    second=$(DESKTOP_STARTUP_ID="package-test_TIME0" timeout 20 "$root/usr/bin/dusklight" 2>&1)
    local status=$?
    if [ "$status" -ne 0 ] || ! grep -q 'handed over to the running instance' <<<"$second"; then
      echo "a second start did not hand over (status $status): $second"
      ok=0
    fi
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$ok" = 1 ]
}
export -f starts_and_hands_over
export root
check "the installed program starts, its web process loads our extension, and a second start hands over" \
  scripts/with-session.sh bash -c starts_and_hands_over

summary
[ "$failed" -eq 0 ]
