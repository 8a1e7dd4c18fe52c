#!/usr/bin/env bash
# Checks that every C and C++ file is formatted, then builds everything and
# runs every test suite: the native build, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, the fuzz targets for a short run each, and
# the Windows program as shipped, under Wine, with a second build of it in
# another folder that must come out the same, and the README's release steps
# run on a renamed, re-dated copy of the sample release in folders with a
# space and a non-ASCII letter in their names. The development build of the
# Windows program is built, not run again. Installs what it needs first (as
# root). Every suite runs even when an earlier one fails; the exit status is
# non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1

failed=()
echo "=== format ==="
scripts/check-format.sh || failed+=(format)

for preset in native asan fuzz release; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset" || failed+=("$preset")
done

echo "=== reproducible ==="
scripts/check-reproducible.sh build/release || failed+=(reproducible)

echo "=== release folder ==="
scripts/check-release-folder.sh build/release || failed+=(release-folder)

echo "=== windows (development build) ==="
{ cmake --preset windows && cmake --build --preset windows; } || failed+=(windows)

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}" >&2
  exit 1
fi
echo "All suites passed: format, native, asan, fuzz, release, reproducible, release-folder, windows."
