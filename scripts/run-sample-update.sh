#!/usr/bin/env bash
# The main job end to end on the built-in sample release: build the updater
# as it ships (the release build, build/release/dist/quarendale-update.exe)
# with the sample release as its store, lay out a scratch installation that
# holds an older quarendale.exe, run the updater under Wine answering OK, and
# list what it wrote. --native runs the Linux build in the terminal instead.
set -euo pipefail
cd "$(dirname "$0")/.."
export TZ=UTC

mode=windows
[ "${1:-}" = "--native" ] && mode=native

scripts/install-deps.sh

if [ "$mode" = native ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native
  scratch=build/native/sample-run
  rm -rf "$scratch"
  mkdir -p "$scratch/quarendale"
  executable=$(build/native/bin/pcktool plan | awk 'NR == 1 { print $4 }')  # the plan's first row
  printf 'quarendale 1.00\n' > "$scratch/quarendale/$executable"
  install=$(cd "$scratch/quarendale" && pwd)
  cat > "$scratch/user.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale]
"DataDir"="$install"
REG
  echo "--- the updater's message boxes (answering OK) ---"
  echo OK | QUARENDALE_REGISTRY="$scratch/user.reg" build/native/bin/quarendale-update
  echo
  echo "--- the updated installation ($install) ---"
  (cd "$install" && find . -type f -printf '%10s  %TY-%Tm-%Td %TH:%TM:%TS UTC  %p\n' | sed 's/\.0000000000 UTC/ UTC/' | sort -k4)
  echo
  sample=$(scripts/build-output.sh build/native sample_release)
  if diff -r <(cd "$install" && find . -type f -exec md5sum {} + | sed 's|\./.*/||; s|\./||' | sort) \
             <(cd "$sample" && md5sum * | sort) >/dev/null; then
    echo "All 93 files equal the sample release in $sample/."
  else
    echo "The installation differs from the sample release." >&2
    exit 1
  fi
else
  cmake --preset release >/dev/null
  cmake --build --preset release
  program=$(scripts/build-output.sh build/release shipped_program)
  sample=$(scripts/build-output.sh build/release sample_release)
  scripts/run-on-wine.sh "$program" "$sample"
fi
