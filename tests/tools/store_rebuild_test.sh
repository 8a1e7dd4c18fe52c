#!/usr/bin/env bash
# store_rebuild_test.sh SOURCE_DIR STORE_BUILDER SAMPLE_RELEASE_GEN PCKTOOL SCRATCH
#
# The store's build rule in a project of its own over a release folder: a
# file corrected and set back to its old date, a time alone changed, and a
# file added each rebuild the store; an unchanged release rebuilds nothing.
set -euo pipefail
src=$1 builder=$2 gen=$3 pcktool=$4 scratch=$5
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

# The rows this takes from the plan: the executable, the first script and
# the last image, each as "file record" (`pcktool plan` prints a row as its
# number, kind, folder, file and record).
row() { "$pcktool" plan | sed -n "$1p" | cut -d' ' -f4,5; }
read -r _ exe <<<"$(row 1)"
read -r mes_file mes_record <<<"$(row 2)"
read -r image_file image <<<"$(row '$')"
[ -n "$exe" ] && [ -n "$mes_record" ] && [ -n "$image" ] || fail "pcktool plan printed no rows to take"

build >/dev/null
mes=$(checksum "$store/$mes_record") image_sum=$(checksum "$store/$image")
touch -d @1000000000 "$store/$exe"

# Corrected, and given back its release date: the record must change.
old=$(stat -c %Y "$scratch/release/$mes_file")
printf 'corrected' | dd of="$scratch/release/$mes_file" bs=1 seek=40 conv=notrunc status=none
touch -d @"$old" "$scratch/release/$mes_file"
build >/dev/null
[ "$(checksum "$store/$mes_record")" != "$mes" ] || fail "a corrected file with its old date did not rebuild its record"
[ "$(stat -c %Y "$store/$exe")" = 1000000000 ] || fail "an unchanged record was rewritten"

# Nothing changed: nothing is built.
out=$(build)
case $out in *"Building the payload store"*) fail "an unchanged release rebuilt the store: $out" ;; esac

# A time alone, older still: the record's StampTime follows.
touch -d @1200000000 "$scratch/release/$image_file"
build >/dev/null
[ "$(checksum "$store/$image")" != "$image_sum" ] || fail "a changed time did not rebuild the record"

# A file added: the build looks at it, and refuses it.
printf 'x' >"$scratch/release/notes.txt"
if out=$(build); then fail "an extra file was accepted"; fi
case $out in *"notes.txt: not in the update plan"*) ;; *) fail "the extra file is not named: $out" ;; esac
rm "$scratch/release/notes.txt"
build >/dev/null || fail "the release without the extra file does not build"
rm -rf "$scratch"
echo "store rebuilds: all cases pass"
