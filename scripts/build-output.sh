#!/usr/bin/env bash
# Prints where a configured build keeps one of its outputs, as the build
# itself wrote it in BUILD-DIR/build-outputs (cmake/Release.cmake), so that
# no script spells the build's folders on its own:
#
#   scripts/build-output.sh BUILD-DIR KEY
#
# KEY is one of that file's keys: release_input, release_input_folder,
# release_folder (empty for a build from ready records), store_records,
# sample_release, host_tools and, for a shipped build, dist, shipped_program
# and signed_program (empty when the build does not sign). A build that has
# no such entry (not configured, or not that kind of build) is one line on
# stderr naming the folder and the key, and exit status 1; a misuse, 2.
set -euo pipefail
if [ $# -ne 2 ] || [[ ! $2 =~ ^[a-z_]+$ ]]; then
  echo "usage: $0 BUILD-DIR KEY" >&2
  exit 2
fi
build=$1 key=$2
if [ -f "$build/build-outputs" ] && line=$(grep -m1 -e "^$key=" "$build/build-outputs"); then
  printf '%s\n' "${line#*=}"
  exit 0
fi
echo "$0: $build has no $key in its build-outputs (not configured, or a build that makes no such output)" >&2
exit 1
