#!/usr/bin/env bash
# Makes the throwaway certificate of the fake weather service (tests/fakes/qweather.mjs):
#
#   tests/fakes/make-cert.sh DIR
#
# DIR/ca.pem      a CA made for this one purpose; test builds trust it (DUSKLIGHT_EXTRA_CA_FILE)
# DIR/server.pem  the server's certificate, signed by that CA, for localhost and its subdomains
# DIR/server.key  the server's private key
#
# The CA's own key is deleted once it has signed, so the CA can vouch for nothing else. Files
# that are still valid for a day are kept: configuring again must not change a CA that a built
# program or a running fake already uses. Lives in the build folder, never in the repository.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
cd "$dir"

if [ -s ca.pem ] && [ -s server.pem ] && [ -s server.key ] &&
   openssl x509 -in server.pem -noout -checkend 86400 >/dev/null 2>&1 &&
   openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1; then
  exit 0
fi

work=$(mktemp -d "$dir/.make-cert.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 077

# The HTTP clients check each name in the certificate against the host: a wildcard needs two dots after
# it, so "*.localhost" alone would match nothing and the hosts the tests use are listed by name.
names="DNS:localhost,DNS:*.localhost,DNS:geoapi.localhost,DNS:www.localhost,DNS:moved.localhost,DNS:api.localhost,IP:127.0.0.1,IP:::1"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
  -subj "/CN=Dusklight test CA $(date +%s)" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=localhost" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
cat >"$work/server.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$names
EXT
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 825 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# Key and certificate first, the CA last: a reader that finds ca.pem finds the rest.
chmod 644 "$work/server.pem" "$work/ca.pem"
mv -f "$work/server.key" server.key
mv -f "$work/server.pem" server.pem
mv -f "$work/ca.pem" ca.pem
