#!/usr/bin/env bash
# Checks the record a release build writes (dist/BUILDINFO) as a stranger
# who rebuilds from it depends on it:
#   - it names, found from the compilers' dependency files and the links,
#     mingw-w64's headers (mingw-w64-common), the host C++ library's
#     development package (libstdc++-N-dev, N the host compiler's version)
#     and libdivsufsort (libdivsufsort-dev, and libdivsufsort3 that the
#     tools link);
#   - none of its values is a path of the building machine, nor holds the
#     build's or the sources' folder;
#   - the configuration refuses a SOURCE_DATE_EPOCH or a build option that
#     the record could not carry back unchanged, with a line naming it, and
#     takes the edges of SOURCE_DATE_EPOCH's range;
#   - a fresh clone of this repository's commit, built as a release build
#     with Python free to write bytecode, records Source-Tree: clean and
#     leaves its tree clean, ignored files besides build/ and all, and its
#     release tools' --version names the bare commit; once its README is
#     changed, both say the tree has changes.
# The last is skipped, saying so, when this repository's tree is not clean.
# The clone's release build reuses BUILD-DIR's release tools; one tool of the
# clone's own is built for its --version. Everything takes place in a scratch
# folder (its name holds a space) that is removed at the end.
#
#   scripts/check-build-record.sh [BUILD-DIR]   (default build/release, a finished release build)
#
# Prints a short summary and exits 0, or one line naming the fault and exits 1.
set -uo pipefail
me=check-build-record.sh
repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-6}

fault() {
  echo "$me: $*" >&2
  exit 1
}
[ $# -le 1 ] || { echo "usage: $me [BUILD-DIR]" >&2; exit 2; }
build=$(realpath "${1:-$repo/build/release}") || fault "${1:-build/release}: no such folder"
# Where the build put its record and which release tools it ran.
dist=$("$repo/scripts/build-output.sh" "$build" dist) || exit 1
host_bin=$("$repo/scripts/build-output.sh" "$build" host_tools) || exit 1
record=$dist/BUILDINFO
[ -f "$record" ] || fault "$record: not there (build the release preset first)"

# A build's cache entry.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt" | head -n 1; }
[ -f "$host_bin/../CMakeCache.txt" ] || fault "$host_bin/../CMakeCache.txt: the release tools' build is not there"
host_cxx=$(cached CMAKE_CXX_COMPILER "$host_bin/..")
host_major=$("$host_cxx" -dumpversion 2>/dev/null | cut -d. -f1)
[ -n "$host_major" ] || fault "$host_cxx: cannot tell the host C++ compiler's version"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/check build record.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The packages of a record, one a line, without their versions.
packages() {
  awk '/^Installed-Build-Depends:/ { on = 1; next } on && /^ / { sub(/^ /, ""); sub(/ \(=.*/, ""); print; next } { on = 0 }' "$1"
}

# check_record BUILDINFO FOLDER...: the packages it must name, and no path of
# this machine: no value (a field's own or a continuation line's words)
# starting with /, and none of the FOLDERs anywhere.
check_record() {
  local buildinfo=$1 package word folder
  shift
  for package in mingw-w64-common "libstdc++-$host_major-dev" libdivsufsort-dev libdivsufsort3; do
    packages "$buildinfo" | grep -qE "^${package//+/\\+}(:[a-z0-9]+)?\$" ||
      fault "$buildinfo: no $package among Installed-Build-Depends"
  done
  word=$(sed -e 's/^[A-Za-z0-9-]*://' "$buildinfo" | tr ' ,()=' '\n\n\n\n\n' | grep -m 1 '^/')
  [ -z "$word" ] || fault "$buildinfo: holds $word, a path of the building machine: $(grep -m 1 -F -- "$word" "$buildinfo")"
  for folder in "$@"; do
    ! grep -qF -- "$folder" "$buildinfo" || fault "$buildinfo: names the folder $folder: $(grep -m 1 -F -- "$folder" "$buildinfo")"
  done
}

check_record "$record" "$repo" "$(realpath "$repo")" "$build" "$(dirname "$build")"
echo "$record: $(packages "$record" | wc -l) packages, among them mingw-w64-common, libstdc++-$host_major-dev," \
  "libdivsufsort-dev and libdivsufsort3; no path of this machine"
# The check itself, fed what it must refuse: the record without one of the
# packages it must name, and with a path of this machine.
without=("mingw-w64-common" "libstdc++-$host_major-dev" "libdivsufsort-dev" "libdivsufsort3")
for package in "${without[@]}"; do
  grep -vE "^ ${package//+/\\+}(:[a-z0-9]+)? " "$record" >"$scratch/BUILDINFO.without"
  ! (check_record "$scratch/BUILDINFO.without") 2>/dev/null || fault "the record check passes a record without $package"
done
sed -e 's/^Source: .*/Source: \/usr\/src/' "$record" >"$scratch/BUILDINFO.path"
! (check_record "$scratch/BUILDINFO.path") 2>/dev/null || fault "the record check passes a record holding /usr/src"
echo "record check: refuses the record without $(printf '%s, ' "${without[@]}")and with a path"

# The configuration's refusals, each a line naming the variable and the value.
configure_log=$scratch/configure.log
configure() { (cd "$repo" && cmake --preset release -B "$scratch/refusals" "$@") >"$configure_log" 2>&1; }
refused() {
  local variable=$1 value=$2
  shift 2
  if configure "$@"; then
    fault "the configuration takes $variable=$value"
  fi
  grep -qF -- "$variable is \"$value\"" "$configure_log" ||
    fault "the configuration refuses $variable=$value without a line naming both: $(grep -m 1 -A 1 'CMake Error' "$configure_log" | tail -n 1)"
}
configure || fault "the release build cannot be configured: $(grep -m 1 -A 1 'CMake Error' "$configure_log" | tail -n 1)"
epochs=(yesterday -1 01 4294967296 " 5" 1e9)
for epoch in "${epochs[@]}"; do
  SOURCE_DATE_EPOCH=$epoch refused SOURCE_DATE_EPOCH "$epoch"
done
for epoch in 0 4294967295; do
  SOURCE_DATE_EPOCH=$epoch configure || fault "the configuration refuses SOURCE_DATE_EPOCH=$epoch"
done
optimizations=("-O2;-fno-tree-vectorize" -O9 "-O2 -g")
for value in "${optimizations[@]}"; do
  refused QUARENDALE_DECODER_OPTIMIZATION "$value" "-DQUARENDALE_DECODER_OPTIMIZATION=$value"
done
refused QUARENDALE_STORE_FAST maybe -DQUARENDALE_DECODER_OPTIMIZATION=-O2 -DQUARENDALE_STORE_FAST=maybe
echo "configuration: refuses SOURCE_DATE_EPOCH $(printf '"%s" ' "${epochs[@]}")and QUARENDALE_DECODER_OPTIMIZATION" \
  "$(printf '"%s" ' "${optimizations[@]}")and QUARENDALE_STORE_FAST \"maybe\", each naming it; takes 0 and 4294967295"

# A fresh clone, built as a stranger would: Python as it comes, no
# PYTHONDONTWRITEBYTECODE.
if [ -n "$(git -C "$repo" status --porcelain 2>/dev/null)" ] || ! git -C "$repo" rev-parse -q --verify HEAD >/dev/null 2>&1; then
  echo "fresh clone: skipped, the tree at $repo is not committed and clean"
  exit 0
fi
commit=$(git -C "$repo" rev-parse HEAD)
clone=$scratch/clone
git clone -q --no-hardlinks "$repo" "$clone" 2>"$scratch/clone.log" || fault "cannot clone $repo: $(tail -n 1 "$scratch/clone.log")"
git -C "$clone" checkout -q --detach "$commit" || fault "cannot check out $commit in the clone"
# stranger LOG COMMAND...: runs it in the clone with Python as it comes.
stranger() {
  local log=$1
  shift
  (cd "$clone" && env -u PYTHONDONTWRITEBYTECODE -u PYTHONPYCACHEPREFIX "$@") >"$log" 2>&1 ||
    fault "$* in the clone failed: $(grep -m 1 -E 'Error|error:' "$log" || tail -n 1 "$log")"
}
build_clone() {
  stranger "$scratch/configure-release.log" cmake --preset release -DQUARENDALE_HOST_TOOLS_DIR="$host_bin"
  stranger "$scratch/build-release.log" cmake --build --preset release -j "$jobs"
  stranger "$scratch/configure-tools.log" cmake -S . -B build/tools -DQUARENDALE_TOOLS_ONLY=ON -DCMAKE_BUILD_TYPE=Release
  stranger "$scratch/build-tools.log" cmake --build build/tools --target sample-release-gen -j "$jobs"
}
field() { sed -n "s/^$1: //p" "$clone/build/release/dist/BUILDINFO"; }
version() { "$clone/build/tools/bin/sample-release-gen" --version | sed -n 's/^commit //p'; }

build_clone
# Ignored files count too, but for the build folder: the build writes
# nothing into the sources, bytecode least of all.
stray=$(git -C "$clone" status --porcelain --ignored | grep -vx '!! build/' | tr '\n' ' ')
[ -z "$stray" ] || fault "the clone's build leaves its tree changed: $stray"
[ "$(field Source-Tree)" = clean ] || fault "the clone as cloned records Source-Tree: $(field Source-Tree)"
[ "$(field Source-Commit)" = "$commit" ] || fault "the clone records Source-Commit: $(field Source-Commit), not $commit"
[ "$(version)" = "$commit" ] || fault "the clone's tools say commit $(version), not $commit"
check_record "$clone/build/release/dist/BUILDINFO" "$scratch" "$(realpath "$scratch")" "$(basename "$scratch")"

echo "A line a stranger's copy might have." >>"$clone/README.md"
build_clone
[ "$(field Source-Tree)" = changed ] || fault "the clone with its README changed records Source-Tree: $(field Source-Tree)"
[ "$(version)" = "$commit, with changes" ] || fault "the clone with its README changed: its tools say commit $(version)"
echo "fresh clone of $commit: Source-Tree: clean, its tree left clean and its tools at the bare commit;" \
  "with its README changed, Source-Tree: changed and \"with changes\""
