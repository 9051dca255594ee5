#!/usr/bin/env bash
# The host's format and lint checks: clang-format over src/ and tests/host/, clang-tidy over src/.
#
#   scripts/lint-host.sh BUILD_DIR [WINDOWS_BUILD_DIR]
#
# Each build folder holds a compile_commands.json: BUILD_DIR's for the portable core and the Linux
# backend, WINDOWS_BUILD_DIR's (the MinGW cross build) for src/platform/windows/, which clang-tidy
# reads as a Windows target with MinGW's C++ library.
#
# Debian 12's clang 16 knows C++23 as c++2b and, with libstdc++ 12, hides std::expected behind a
# concepts version it does not announce; the compile database is adjusted for it on the way in.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
windows_build=${2:-}
status=0

mapfile -t sources < <(git ls-files -co --exclude-standard 'src/*.cpp' 'src/*.hpp' 'tests/host/*.cpp' 'tests/host/*.hpp')
if clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint: clang-format ok"
else
  echo "lint: clang-format found unformatted files (run: clang-format -i on them)"
  status=1
fi

tidy=$(command -v clang-tidy-16 || command -v clang-tidy)
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
# A compile database as clang-tidy 16 reads it: $1's, written into folder $2.
adjusted_db() {
  mkdir -p "$2"
  sed -e 's/-std=c++23/-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L/g' \
      "$1/compile_commands.json" >"$2/compile_commands.json"
}
adjusted_db "$build" "$db"
mapfile -t units < <(git ls-files -co --exclude-standard 'src/*.cpp' | grep -v '^src/platform/windows/')
findings=$(printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 "$tidy" -p "$db" --quiet 2>/dev/null \
  | grep -E '(warning|error):')
if [ -n "$windows_build" ]; then
  adjusted_db "$windows_build" "$db/windows"
  windows_args=(--extra-arg=--target=x86_64-w64-mingw32)
  # MinGW's libstdc++ folders, which clang does not find on its own.
  while read -r folder; do windows_args+=("--extra-arg=-isystem$folder"); done < <(
    x86_64-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 |
      sed -n '/#include <...> search starts here/,/End of search list/p' | grep -E '^ /.*/include/c\+\+')
  mapfile -t windows_units < <(git ls-files -co --exclude-standard 'src/platform/windows/*.cpp')
  findings+=$(printf '%s\n' "${windows_units[@]}" |
    xargs -P "$(nproc)" -n 2 "$tidy" -p "$db/windows" --quiet "${windows_args[@]}" 2>/dev/null | grep -E '(warning|error):')
fi
if [ -n "$findings" ]; then
  echo "$findings"
  echo "lint: clang-tidy found problems"
  status=1
else
  echo "lint: clang-tidy ok"
fi
exit $status
