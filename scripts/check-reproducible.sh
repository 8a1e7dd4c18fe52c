#!/usr/bin/env bash
# Proves that a release build can be reproduced from its BUILDINFO: runs
# scripts/reproduce.sh on it, under another umask, locale and time zone and
# with another number of jobs, with the build's own sample or release folder
# and a published file: the build's signed copy when it signed, else a copy
# of its file signed here with a throwaway certificate. A build from a
# committed tree is rebuilt from its commit, release tools and all; a tree
# with changes from a copy of its sources as they stand. Then checks that
# reproduce.sh names the package when a recorded version is changed by hand
# and the file when one byte of the release folder is changed.
#
#   scripts/check-reproducible.sh [FIRST-BUILD-DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
first=$(realpath "${1:-build/release}")
buildinfo=$first/dist/BUILDINFO
[ -f "$buildinfo" ] || { echo "$0: $buildinfo not found (run cmake --workflow --preset release first)" >&2; exit 1; }
fail() { echo "$0: $*" >&2; exit 1; }

release=$(sed -n 's/^QUARENDALE_RELEASE_DIR:PATH=//p' "$first/CMakeCache.txt")
[ -n "$release" ] || release=$first/sample-release
work=$(mktemp -d /tmp/quarendale-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT

published=$first/dist/quarendale-update-signed.exe
ca=$(sed -n 's/^QUARENDALE_SIGN_VERIFY_CA:FILEPATH=//p' "$first/CMakeCache.txt")
if [ ! -f "$published" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 30 \
    -subj "/CN=quarendale throwaway test signer" -addext extendedKeyUsage=codeSigning 2>/dev/null
  published=$work/quarendale-update-published.exe
  cmake -DIN="$first/dist/quarendale-update.exe" -DOUT="$published" -DCERT="$work/cert.pem" -DKEY="$work/key.pem" \
    -DVERIFY_CA="$work/cert.pem" -P cmake/SignProgram.cmake
  ca=$work/cert.pem
fi
options=(--jobs 3)
[ -z "$ca" ] || options+=(--ca "$ca")
commit=$(sed -n 's/^Source-Commit: //p' "$buildinfo")
if ! grep -qx 'Source-Tree: clean' "$buildinfo" || [ "$commit" != "$(git rev-parse HEAD 2>/dev/null)" ]; then
  options+=(--sources .)
fi

locale=C.UTF-8
[ "${LC_ALL:-${LANG:-}}" != C.UTF-8 ] || locale=ja_JP.UTF-8
(
  umask 0077
  export LC_ALL=$locale TZ=NZST-12NZDT
  scripts/reproduce.sh "${options[@]}" "$buildinfo" "$release" "$published"
) || fail "$buildinfo does not reproduce"

# The faults it must name, each stopping it before it builds.
expect_fault() {
  local what=$1 pattern=$2
  shift 2
  if scripts/reproduce.sh "$@" 2>"$work/fault.log" >/dev/null; then fail "$what: reproduce.sh passed"; fi
  grep -q -- "$pattern" "$work/fault.log" || { cat "$work/fault.log" >&2; fail "$what: no line naming it"; }
  echo "names $what: $(grep -m1 -- "$pattern" "$work/fault.log")"
}
sed 's/^ \(cmake (= [^)]*\))/ \1~by-hand)/' "$buildinfo" > "$work/BUILDINFO"
grep -q '~by-hand' "$work/BUILDINFO" || fail "$buildinfo records no cmake version"
expect_fault "a package changed by hand" "package cmake: recorded .*~by-hand, here " \
  --sources . --host-tools "$first/host/bin" "$work/BUILDINFO" "$release"

cp -a "$release" "$work/release"
changed=$(find "$work/release" -maxdepth 1 -type f | sort | sed -n 40p)
byte=$(od -An -tu1 -j100 -N1 "$changed")
printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$changed" bs=1 seek=100 conv=notrunc status=none
touch -r "$release/$(basename "$changed")" "$changed"
expect_fault "one byte of a release file changed" "release file $(basename "$changed"): recorded (" \
  --sources . --host-tools "$first/host/bin" "$buildinfo" "$work/release"
