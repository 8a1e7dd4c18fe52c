#!/usr/bin/env bash
# Builds the shipped program a second time, in another folder and later, and
# checks that it equals the first build's byte for byte. Reuses the first
# build's tools for the build machine; packs the store anew from its release.
#
#   scripts/check-reproducible.sh [FIRST-BUILD-DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
first=$(realpath "${1:-build/release}")
shipped=$first/dist/quarendale-update.exe
[ -f "$shipped" ] || { echo "$0: $shipped not found (run cmake --workflow --preset release first)" >&2; exit 1; }

release=$(sed -n 's/^QUARENDALE_RELEASE_DIR:PATH=//p' "$first/CMakeCache.txt")
[ -n "$release" ] || release=$first/sample-release
second=$(mktemp -d /tmp/quarendale-second-build.XXXXXX)
trap 'rm -rf "$second"' EXIT

cmake -S . -B "$second/elsewhere" --preset release -DQUARENDALE_HOST_TOOLS_DIR="$first/host/bin" \
  -DQUARENDALE_RELEASE_DIR="$release" -DQUARENDALE_SHIPPED_BUILD=ON >/dev/null
cmake --build "$second/elsewhere" --target quarendale_dist -j8 >/dev/null

again=$second/elsewhere/dist/quarendale-update.exe
if cmp "$shipped" "$again"; then
  echo "reproducible: $(sha256sum < "$shipped" | cut -d' ' -f1)  quarendale-update.exe, built in $first and in $second/elsewhere"
else
  echo "$0: the second build differs from the first: $shipped, $again" >&2
  cmp -l "$shipped" "$again" | head -20 >&2
  exit 1
fi
