#!/usr/bin/env bash
# Proves that a release build can be reproduced from its BUILDINFO by someone
# who trusts neither the build machine nor the record:
#   - scripts/check-build-record.sh on the build: what its record holds, what
#     the configuration refuses, and that a fresh clone records itself clean;
#   - scripts/reproduce.sh on it, with Python free to write bytecode
#     (PYTHONDONTWRITEBYTECODE unset), under another umask, locale and time
#     zone and with another number of jobs, in the environment of a caller
#     whose every choice would change the bytes if it reached the build (a
#     git config with core.autocrlf=true, Debian's hardening CFLAGS,
#     CXXFLAGS, CPPFLAGS and LDFLAGS, a SOURCE_DATE_EPOCH the record does not
#     hold, a compiler launcher, a compiler search path and MAKEFLAGS: the
#     rebuild takes none of it), on the build's own sample or
#     release folder carried through a ustar archive (whole-second times),
#     with the recorded versions of the cross compiler and of the signer
#     changed by hand (packages at other versions are information: the bytes
#     decide), and a published file: the build's signed copy when it signed,
#     else a copy of its file signed here with a throwaway certificate. A
#     build from a committed tree is rebuilt from its commit, release tools
#     and all; a tree with changes from a copy of its sources as they stand.
#     A build of the committed, clean tree that recorded itself otherwise
#     fails here;
#   - the tables of tests/rebuild/rebuild_cases.py: hostile records, each
#     refused in one line before anything is built; published files that
#     hold more than the file built and its one signature; and the messages
#     of a fault on the way (a missing folder, a ';' or a tab in a path, a
#     40 GB record or published file, a tag as Source-Commit, a full or
#     read-only TMPDIR, Ctrl-C and SIGTERM during the build, ...);
#   - that a release folder with one byte changed is named, nothing built.
# Every run of reproduce.sh must leave its TMPDIR (a folder of this script's)
# empty.
#
#   scripts/check-reproducible.sh [FIRST-BUILD-DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
unset PYTHONDONTWRITEBYTECODE
first=$(realpath "${1:-build/release}")
output() { scripts/build-output.sh "$first" "$1"; }
dist=$(output dist)
buildinfo=$dist/BUILDINFO
[ -f "$buildinfo" ] || { echo "$0: $buildinfo not found (run cmake --workflow --preset release first)" >&2; exit 1; }
fail() { echo "$0: $*" >&2; exit 1; }
python="/usr/bin/python3 -B"

scripts/check-build-record.sh "$first" || fail "$buildinfo: the record is not what a rebuild needs"

release=$(output release_input_folder)
host_tools=$(output host_tools)
shipped=$(output shipped_program)
work=$(mktemp -d /tmp/quarendale-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
scratch_left() { [ -z "$(ls -A "$work/tmp")" ] || fail "reproduce.sh left $(ls "$work/tmp") in its TMPDIR"; }

published=$(output signed_program)
ca=$(sed -n 's/^QUARENDALE_SIGN_VERIFY_CA:FILEPATH=//p' "$first/CMakeCache.txt")
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 30 \
  -subj "/CN=quarendale throwaway test signer" -addext extendedKeyUsage=codeSigning 2>/dev/null
signed_here=$work/quarendale-update-published.exe
cmake -DIN="$shipped" -DOUT="$signed_here" -DCERT="$work/cert.pem" -DKEY="$work/key.pem" \
  -DVERIFY_CA="$work/cert.pem" -DSOURCE_DATE_EPOCH="$(date +%s)" -P cmake/SignProgram.cmake
if [ ! -f "$published" ]; then
  published=$signed_here
  ca=$work/cert.pem
fi
options=(--jobs 3)
[ -z "$ca" ] || options+=(--ca "$ca")
commit=$(sed -n 's/^Source-Commit: //p' "$buildinfo")
if [ "$commit" = "$(git rev-parse HEAD 2>/dev/null)" ] && [ -z "$(git status --porcelain)" ]; then
  grep -qx 'Source-Tree: clean' "$buildinfo" ||
    fail "$buildinfo: a build of commit $commit, committed and clean, recorded $(grep '^Source-Tree:' "$buildinfo"): the build changed its source tree"
else
  options+=(--sources .)
fi

# The record as it would come from a machine with another cross compiler and
# signer: the same bytes, so it must still reproduce.
sed -e 's/^ \(g++-mingw-w64-i686-[a-z0-9]* (= [^)]*\))/ \1~other1)/' \
    -e 's/^ \(osslsigncode (= [^)]*\))/ \1~other1)/' "$buildinfo" > "$work/BUILDINFO.other-versions"
grep -q '~other1)' "$work/BUILDINFO.other-versions" || fail "$buildinfo records no cross compiler"
mkdir "$work/release"
tar --format=ustar -C "$release" -cf - . | tar -x -C "$work/release"

locale=C.UTF-8
[ "${LC_ALL:-${LANG:-}}" != C.UTF-8 ] || locale=ja_JP.UTF-8
# A caller's home whose git config turns line ends into CRLF on checkout, and
# a header folder that would stop any compile that searched it.
mkdir -p "$work/home" "$work/include"
printf '[core]\n\tautocrlf = true\n\teol = crlf\n' > "$work/home/.gitconfig"
printf '#error the caller'"'"'s CPATH reached the build\n' > "$work/include/windows.h"
cp "$work/include/windows.h" "$work/include/stdint.h"
epoch=1700000000
[ "$(sed -n 's/^Source-Date-Epoch: //p' "$buildinfo")" != "$epoch" ] || epoch=1600000000
hardening="-g -O2 -ffile-prefix-map=$PWD=. -fstack-protector-strong -Wformat -Werror=format-security"
(
  umask 0077
  export LC_ALL=$locale TZ=NZST-12NZDT TMPDIR=$work/tmp HOME=$work/home SOURCE_DATE_EPOCH=$epoch
  export CFLAGS="$hardening" CXXFLAGS="$hardening" CPPFLAGS="-Wdate-time -D_FORTIFY_SOURCE=2"
  export LDFLAGS="-Wl,-z,relro -Wl,-z,now" CPATH=$work/include C_INCLUDE_PATH=$work/include
  export CMAKE_CXX_COMPILER_LAUNCHER=false MAKEFLAGS=-e
  scripts/reproduce.sh "${options[@]}" "$work/BUILDINFO.other-versions" "$work/release" "$published"
) | tee "$work/reproduce.log" || fail "$buildinfo does not reproduce"
grep -q '^package g++-mingw-w64-i686-.*~other1, here ' "$work/reproduce.log" ||
  fail "reproduce.sh did not name the cross compiler at another version"
scratch_left

tables=(--buildinfo "$buildinfo" --release "$release" --host-tools "$host_tools")
TMPDIR=$work/tmp $python tests/rebuild/rebuild_cases.py records "${tables[@]}" 2>&1 | grep -E "^(refuses|OK|FAILED)" ||
  fail "a hostile record was not refused as it must be"
TMPDIR=$work/tmp $python tests/rebuild/rebuild_cases.py published "${tables[@]}" --signed "$signed_here" \
  --cert "$work/cert.pem" --key "$work/key.pem" --sign-script cmake/SignProgram.cmake > "$work/published.log" 2>&1 ||
  { cat "$work/published.log" >&2; fail "a published file that is not the file built plus one signature passed"; }
grep -E "^(reproduce.sh: .*: not the file built|reproduce.sh: .*: its signature removed|published:)" "$work/published.log"
TMPDIR=$work/tmp $python tests/rebuild/rebuild_cases.py messages "${tables[@]}" > "$work/messages.log" 2>&1 ||
  { cat "$work/messages.log" >&2; fail "a fault on the way was not one line of the script's own"; }
grep -o "says, for .*" "$work/messages.log"

cp -a "$release" "$work/changed-release"
changed=$(find "$work/changed-release" -maxdepth 1 -type f | sort | sed -n 40p)
byte=$(od -An -tu1 -j100 -N1 "$changed")
printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$changed" bs=1 seek=100 conv=notrunc status=none
touch -r "$release/$(basename "$changed")" "$changed"
if TMPDIR=$work/tmp scripts/reproduce.sh --sources . --host-tools "$host_tools" "$buildinfo" "$work/changed-release" \
  2>"$work/fault.log" >/dev/null; then
  fail "one byte of a release file changed: reproduce.sh passed"
fi
grep -q "release file $(basename "$changed"): recorded (" "$work/fault.log" ||
  { cat "$work/fault.log" >&2; fail "one byte of a release file changed: no line naming it"; }
grep -q "not building" "$work/fault.log" || fail "one byte of a release file changed: it built anyway"
echo "names one byte of a release file changed: $(grep -m1 "release file" "$work/fault.log")"
scratch_left
