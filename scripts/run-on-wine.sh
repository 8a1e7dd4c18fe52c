#!/usr/bin/env bash
# Runs the built Windows updater under Wine on a scratch installation that
# holds an older quarendale.exe, pressing OK on every box; prints the text of
# each box (in UTF-8), lists the updated files and saves a screenshot of each
# box. Builds nothing itself.
#
#   scripts/run-on-wine.sh [--show] EXE RELEASE-DIR
#
# EXE: the built quarendale-update.exe; box_watcher.exe is looked for beside
# it, then in the build's bin/ (or set BOX_WATCHER). RELEASE-DIR: the 93
# files the program carries, to compare with. --show: let the person answer the boxes on $DISPLAY.
# The scratch prefix and the screenshots go to wine-sample-run/ beside the
# build's bin/ folder (or set WINE_RUN_DIR). The plan comes from the build's
# host/bin/pcktool (or set PCKTOOL).
set -euo pipefail

show=()
if [ "${1:-}" = "--show" ]; then show=(--show); shift; fi
if [ $# -ne 2 ]; then
  echo "usage: $0 [--show] path/to/quarendale-update.exe path/to/release-folder" >&2
  exit 2
fi
exe=$(realpath "$1")
release=$(realpath "$2")
watcher=${BOX_WATCHER:-$(dirname "$exe")/box_watcher.exe}
# The shipped file lies in dist/, the build's other programs in bin/.
[ -n "${BOX_WATCHER:-}" ] || [ -f "$watcher" ] || watcher=$(dirname "$(dirname "$exe")")/bin/box_watcher.exe
work=${WINE_RUN_DIR:-$(dirname "$(dirname "$exe")")/wine-sample-run}
pcktool=${PCKTOOL:-$(dirname "$(dirname "$exe")")/host/bin/pcktool}
for f in "$exe" "$watcher" "$pcktool"; do
  [ -f "$f" ] || { echo "$0: $f not found (build the windows preset first)" >&2; exit 1; }
done
[ -d "$release" ] || { echo "$0: no release folder $release" >&2; exit 1; }

exec /usr/bin/python3 -B "$(dirname "$0")/../tests/wine/wine_scenarios.py" demo "${show[@]}" \
  --work "$work" --program "$exe" --watcher "$watcher" --release "$release" --screens "$work/screens" \
  --pcktool "$pcktool"
