#!/usr/bin/env bash
# The host's format and lint checks: clang-format over src/ and tests/host/, clang-tidy over src/.
#
#   scripts/lint-host.sh BUILD_DIR     (BUILD_DIR holds compile_commands.json)
#
# Debian 12's clang 16 knows C++23 as c++2b and, with libstdc++ 12, hides std::expected behind a
# concepts version it does not announce; the compile database is adjusted for it on the way in.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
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
sed -e 's/-std=c++23/-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L/g' \
    "$build/compile_commands.json" >"$db/compile_commands.json"
mapfile -t units < <(git ls-files -co --exclude-standard 'src/*.cpp' | grep -v '^src/platform/windows/')
findings=$(printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 "$tidy" -p "$db" --quiet 2>/dev/null \
  | grep -E '(warning|error):')
if [ -n "$findings" ]; then
  echo "$findings"
  echo "lint: clang-tidy found problems"
  status=1
else
  echo "lint: clang-tidy ok"
fi
exit $status
