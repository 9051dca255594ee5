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
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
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

# The HTTP client's tests reach the Linux tests' HTTPS server on 127.0.0.1, with a throwaway
# self-signed certificate for localhost that the tests add to the prefix user's trusted roots.
# A second one shows a certificate that is never trusted. Both are valid from 2020 to 2049, so
# that no difference or step between the clock that made them and the one Wine reads can make
# a fresh certificate look not yet valid.
cat >"$scratch/ca.cnf" <<EOF
[ca]
default_ca = throwaway
[throwaway]
database = $scratch/index.txt
new_certs_dir = $scratch
rand_serial = yes
default_md = sha256
policy = any_name
copy_extensions = copy
x509_extensions = self_signed
unique_subject = no
[any_name]
commonName = supplied
[self_signed]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature, keyCertSign
subjectKeyIdentifier = hash
EOF
: >"$scratch/index.txt"
for name in server other; do
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$scratch/$name.key" -out "$scratch/$name.csr" 2>/dev/null
  openssl ca -batch -config "$scratch/ca.cnf" -selfsign -keyfile "$scratch/$name.key" -in "$scratch/$name.csr" \
    -out "$scratch/$name.pem" -notext -startdate 20200101000000Z -enddate 20491231235959Z 2>/dev/null
  python3 -u tests/host/fixtures/https_server.py "$scratch/$name.pem" "$scratch/$name.key" >"$scratch/$name.out" &
  servers+=($!)
  for _ in $(seq 100); do grep -q '^port ' "$scratch/$name.out" 2>/dev/null && break; sleep 0.1; done
done
DUSKLIGHT_TEST_HTTPS_PORT=$(sed -n 's/^port //p' "$scratch/server.out")
DUSKLIGHT_TEST_HTTPS_UNTRUSTED_PORT=$(sed -n 's/^port //p' "$scratch/other.out")
DUSKLIGHT_TEST_HTTPS_CERT="Z:${scratch//\//\\}\\server.pem"
export DUSKLIGHT_TEST_HTTPS_PORT DUSKLIGHT_TEST_HTTPS_UNTRUSTED_PORT DUSKLIGHT_TEST_HTTPS_CERT

# WinHTTP's warnings say why a connection failed (which certificate check, which TLS step); they
# show only in the output of a failing test.
WINEDEBUG=-all,warn+winhttp ctest --test-dir "$build" --output-on-failure -j 2 --timeout 90
