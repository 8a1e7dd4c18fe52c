#!/usr/bin/env bash
# Builds everything and runs every test suite: the native build, the same
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows
# program under Wine. Installs what it needs first (as root).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in native asan windows; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset"
done
