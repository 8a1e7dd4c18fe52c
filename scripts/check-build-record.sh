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
#     the record could not carry back unchanged, flags from the environment
#     or CMake's flag variables, a path it cannot take and an epoch other
#     than the one it keeps, each with a line naming the variable and the
#     value; it takes the edges of SOURCE_DATE_EPOCH's range, the default
#     options and CMake's spellings of ON and OFF; and this check itself
#     fails a configuration that refuses without naming or refuses the edge;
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
folder=$scratch/refusals
first_error() { grep -m 1 -A 1 'CMake Error' "$configure_log" | tail -n 1; }
# configure [NAME=VALUE]... [-S SOURCES] [-B FOLDER] [CMAKE-ARGUMENT]...: a
# release build configured from nothing in FOLDER (default $folder), with
# those variables in its environment; "again" configures it as it stands.
again() {
  local variables=() sources=$repo build=$folder
  while [[ ${1-} == [A-Z]*=* ]]; do variables+=("$1"); shift; done
  if [ "${1-}" = -S ]; then sources=$2; shift 2; fi
  if [ "${1-}" = -B ]; then build=$2; shift 2; fi
  [ -z "${fresh-}" ] || rm -rf "$build"
  env "${variables[@]}" cmake -S "$sources" --preset release -B "$build" "$@" >"$configure_log" 2>&1
}
configure() { fresh=1 again "$@"; }
# refused VARIABLE VALUE COMMAND...: the configuration COMMAND runs stops,
# with a line naming both.
refused() {
  local variable=$1 value=$2
  shift 2
  if "$@"; then
    fault "the configuration takes $variable=$value"
  fi
  grep -qF -- "$variable is \"$value\"" "$configure_log" ||
    fault "the configuration refuses $variable=$value without a line naming both: $(first_error)"
}
# The SOURCE_DATE_EPOCH that $folder's links are given, or "none".
linked_epoch() { grep -rhoE --include=link.txt 'SOURCE_DATE_EPOCH=[0-9]+' "$folder" | sed 's/.*=//' | sort -u | xargs | sed 's/^$/none/'; }
# The release tools of a fresh release build, built with NAME=VALUE in the
# environment: they make the store, so the rule binds them too.
host_tools() { configure && env "$1" cmake --build "$folder" --target quarendale_host_tools -j "$jobs" >"$configure_log" 2>&1; }

epochs=(yesterday -1 01 4294967296 10000000000 " 5" 1e9)
optimizations=("-O2;-fno-tree-vectorize" -O9 "-O2 -g")
environment_flags=(CFLAGS=-fno-inline CXXFLAGS=-fno-inline "CPPFLAGS=-D_FORTIFY_SOURCE=2" ASMFLAGS=-g
  LDFLAGS=-Wl,--no-gc-sections RCFLAGS=-DQUARENDALE)
cached_flags=(CMAKE_C_FLAGS=-fno-inline CMAKE_CXX_FLAGS=-fno-inline "CMAKE_CXX_FLAGS_MINSIZEREL=-O3 -DNDEBUG"
  CMAKE_C_FLAGS_DEBUG=-g3 CMAKE_ASM_FLAGS=-g CMAKE_RC_FLAGS=-DQUARENDALE CMAKE_EXE_LINKER_FLAGS=-Wl,--no-gc-sections
  CMAKE_EXE_LINKER_FLAGS_MINSIZEREL=-Wl,-Map,x.map CMAKE_CXX_STANDARD_LIBRARIES=-lgdi32
  CMAKE_INTERPROCEDURAL_OPTIMIZATION=ON CMAKE_CXX_EXTENSIONS=OFF CMAKE_BUILD_TYPE=Release)
paths=("TMPDIR=$scratch/tmp[1]" "TMPDIR=$scratch/tmp]" "TMPDIR=$scratch/tmp;1"
  "CMAKE_SOURCE_DIR=$scratch/sources [1]" "CMAKE_BINARY_DIR=$scratch/re;fusals")
ln -s "$repo" "$scratch/sources [1]"

# check_configuration CONFIGURE: what the configuration takes and refuses,
# CONFIGURE being "configure" or a stand-in for a build at fault.
check_configuration() {
  local configure=$1 epoch value flag case spelling
  $configure || fault "the release build cannot be configured: $(first_error)"
  value=$(cached QUARENDALE_DECODER_OPTIMIZATION "$folder")
  flag=$(sed -n 's/^CXX_FLAGS = //p' "$folder/CMakeFiles/quarendale_decoder.dir/flags.make" | grep -oE -- '-O[^ ]*' | tail -n 1)
  [ "$value" = -O2 ] && [ "$flag" = -O2 ] ||
    fault "a fresh configuration builds the decoder at QUARENDALE_DECODER_OPTIMIZATION=$value (its last flag $flag), not -O2"
  for epoch in 0 4294967295; do
    $configure "SOURCE_DATE_EPOCH=$epoch" || fault "the configuration refuses SOURCE_DATE_EPOCH=$epoch: $(first_error)"
  done
  $configure -B "$scratch/refusals [1]" || fault "the configuration refuses a build folder holding '[': $(first_error)"
  # CMake's spellings of true and false, each recorded as ON or OFF.
  for case in y=ON Yes=ON TRUE=ON 1=ON on=ON n=OFF NO=OFF False=OFF 0=OFF off=OFF; do
    spelling=${case%=*}
    $configure "-DQUARENDALE_STORE_FAST=$spelling" ||
      fault "the configuration refuses QUARENDALE_STORE_FAST=$spelling: $(first_error)"
    value=$(cached QUARENDALE_STORE_FAST "$folder")
    [ "$value" = "${case#*=}" ] || fault "QUARENDALE_STORE_FAST=$spelling is recorded as $value, not ${case#*=}"
  done

  for epoch in "${epochs[@]}"; do
    refused SOURCE_DATE_EPOCH "$epoch" $configure "SOURCE_DATE_EPOCH=$epoch"
    refused SOURCE_DATE_EPOCH "$epoch" $configure "-DSOURCE_DATE_EPOCH=$epoch"
  done
  for value in "${optimizations[@]}"; do
    refused QUARENDALE_DECODER_OPTIMIZATION "$value" $configure "-DQUARENDALE_DECODER_OPTIMIZATION=$value"
  done
  refused QUARENDALE_STORE_FAST maybe $configure -DQUARENDALE_STORE_FAST=maybe
  for case in "${environment_flags[@]}"; do
    refused "${case%%=*}" "${case#*=}" $configure "$case"
  done
  for case in "${cached_flags[@]}"; do
    refused "${case%%=*}" "${case#*=}" $configure "-D$case"
  done
  refused "${paths[0]%%=*}" "${paths[0]#*=}" $configure "${paths[0]}"
  refused "${paths[1]%%=*}" "${paths[1]#*=}" $configure "${paths[1]}"
  refused "${paths[2]%%=*}" "${paths[2]#*=}" $configure "${paths[2]}"
  refused "${paths[3]%%=*}" "${paths[3]#*=}" $configure -S "${paths[3]#*=}"
  refused "${paths[4]%%=*}" "${paths[4]#*=}" $configure -B "${paths[4]#*=}"

  # The epoch is the first configuration's, whatever a later one's shell
  # holds, until -DSOURCE_DATE_EPOCH= gives another.
  { $configure SOURCE_DATE_EPOCH=1700000000 && again; } || fault "a build configured again without its SOURCE_DATE_EPOCH: $(first_error)"
  [ "$(linked_epoch)" = 1700000000 ] ||
    fault "a build configured with SOURCE_DATE_EPOCH=1700000000, then again without it, links with SOURCE_DATE_EPOCH $(linked_epoch)"
  refused SOURCE_DATE_EPOCH 1700000001 again SOURCE_DATE_EPOCH=1700000001
  again -DSOURCE_DATE_EPOCH= || fault "-DSOURCE_DATE_EPOCH= (none) is refused: $(first_error)"
  [ "$(linked_epoch)" = none ] || fault "-DSOURCE_DATE_EPOCH= (none): the build links with SOURCE_DATE_EPOCH $(linked_epoch)"
  $configure -DSOURCE_DATE_EPOCH=1700000000 || fault "-DSOURCE_DATE_EPOCH=1700000000 is refused: $(first_error)"
  [ "$(linked_epoch)" = 1700000000 ] ||
    fault "a build configured with -DSOURCE_DATE_EPOCH=1700000000 links with SOURCE_DATE_EPOCH $(linked_epoch)"
  refused CXXFLAGS -fno-inline host_tools CXXFLAGS=-fno-inline
}

check_configuration configure
# The check itself, fed configurations it must not pass.
nameless() { configure "$@" && return 0; echo "CMake Error: the configuration stops" >"$configure_log"; return 1; }
valueless() { configure "$@" && return 0; sed -i 's/ is "[^"]*"/ is not taken/' "$configure_log"; return 1; }
no_top_edge() {
  if [[ " $* " == *" SOURCE_DATE_EPOCH=4294967295 "* ]]; then
    echo 'CMake Error: SOURCE_DATE_EPOCH is "4294967295": too large' >"$configure_log"
    return 1
  fi
  configure "$@"
}
for stand_in in "nameless:refuses in a line that names nothing:without a line naming both" \
  "valueless:names the variable it refuses but not the value:without a line naming both" \
  "no_top_edge:refuses SOURCE_DATE_EPOCH=4294967295:refuses SOURCE_DATE_EPOCH=4294967295"; do
  IFS=: read -r stand what says <<<"$stand_in"
  if (check_configuration "$stand") 2>"$scratch/stand-in.log"; then
    fault "the check passes a configuration that $what"
  fi
  grep -qF -- "$says" "$scratch/stand-in.log" ||
    fault "a configuration that $what: the check says $(cat "$scratch/stand-in.log")"
done
echo "configuration: refuses SOURCE_DATE_EPOCH $(printf '"%s" ' "${epochs[@]}")(from the environment and -D)," \
  "QUARENDALE_DECODER_OPTIMIZATION $(printf '"%s" ' "${optimizations[@]}")and QUARENDALE_STORE_FAST \"maybe\"," \
  "${#environment_flags[@]} flags in the environment, ${#cached_flags[@]} CMake flag variables, ${#paths[@]} paths," \
  "another SOURCE_DATE_EPOCH than the one kept and CXXFLAGS for the host tools, each naming it; takes SOURCE_DATE_EPOCH" \
  "0 and 4294967295 and keeps it, builds the decoder at -O2 by default, records CMake's spellings of ON and OFF;" \
  "fails stand-ins that refuse naming nothing, naming no value, or the largest epoch"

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
