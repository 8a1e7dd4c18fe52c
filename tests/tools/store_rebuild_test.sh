#!/usr/bin/env bash
# store_rebuild_test.sh SOURCE_DIR STORE_BUILDER SAMPLE_RELEASE_GEN SCRATCH
#
# The store's build rule in a project of its own over a release folder: a
# file corrected and set back to its old date, a time alone changed, and a
# file added each rebuild the store; an unchanged release rebuilds nothing.
set -euo pipefail
src=$1 builder=$2 gen=$3 scratch=$4
rm -rf "$scratch"
mkdir -p "$scratch/project"
"$gen" "$scratch/release"

cat >"$scratch/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(store_rebuild NONE)
# As a cross build: the store's records and sources only. Bracket arguments
# take the source path as it is, spaces and all.
set(CMAKE_CROSSCOMPILING TRUE)
include([==[$src/cmake/Release.cmake]==])
include([==[$src/cmake/PayloadStore.cmake]==])
CMAKE
cmake -S "$scratch/project" -B "$scratch/build" -DQUARENDALE_HOST_STORE_BUILDER="$builder" \
  -DQUARENDALE_RELEASE_DIR="$scratch/release" -DQUARENDALE_STORE_FAST=ON >/dev/null
store=$("$src/scripts/build-output.sh" "$scratch/build" store_records)

build() { cmake --build "$scratch/build" --target quarendale_store_records 2>&1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
checksum() { md5sum "$1" | cut -d' ' -f1; }

build >/dev/null
mes=$(checksum "$store/F00_00_10.PCK") fog=$(checksum "$store/FOG02.PCK")
touch -d @1000000000 "$store/QUARENDALE.PCK"

# Corrected, and given back its release date: the record must change.
old=$(stat -c %Y "$scratch/release/f00_00_10.mes")
printf 'corrected' | dd of="$scratch/release/f00_00_10.mes" bs=1 seek=40 conv=notrunc status=none
touch -d @"$old" "$scratch/release/f00_00_10.mes"
build >/dev/null
[ "$(checksum "$store/F00_00_10.PCK")" != "$mes" ] || fail "a corrected file with its old date did not rebuild its record"
[ "$(stat -c %Y "$store/QUARENDALE.PCK")" = 1000000000 ] || fail "an unchanged record was rewritten"

# Nothing changed: nothing is built.
out=$(build)
case $out in *"Building the payload store"*) fail "an unchanged release rebuilt the store: $out" ;; esac

# A time alone, older still: the record's StampTime follows.
touch -d @1200000000 "$scratch/release/fog02.CRX"
build >/dev/null
[ "$(checksum "$store/FOG02.PCK")" != "$fog" ] || fail "a changed time did not rebuild the record"

# A file added: the build looks at it, and refuses it.
printf 'x' >"$scratch/release/notes.txt"
if out=$(build); then fail "an extra file was accepted"; fi
case $out in *"notes.txt: not in the update plan"*) ;; *) fail "the extra file is not named: $out" ;; esac
rm "$scratch/release/notes.txt"
build >/dev/null || fail "the release without the extra file does not build"
rm -rf "$scratch"
echo "store rebuilds: all cases pass"
