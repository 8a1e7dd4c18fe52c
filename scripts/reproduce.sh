#!/usr/bin/env bash
# Builds again what a release build's BUILDINFO records, in a scratch folder
# of its own, and says whether it comes out the same:
#   1. the packages that made the bytes: each one installed here at another
#      version (or not at all) is named, and nothing is built unless --go-on;
#   2. the sources: the recorded commit, taken from this repository (or the
#      sources in DIR with --sources, for a tree with changes);
#   3. the release folder: listed by the store builder of those sources and
#      held to the recorded listing, each file that differs named; nothing is
#      built when it differs, unless --go-on;
#   4. the build, with the recorded SOURCE_DATE_EPOCH and options, and its
#      file held to the recorded sha256;
#   5. given the published file: that it is the build's signed file, that
#      with its signature removed (osslsigncode remove-signature) it is the
#      file just built, byte for byte, and that its signature verifies
#      (against the system's certificate authorities, or --ca FILE).
# Prints one line on stderr for each difference and exits 0 only when there
# is none.
#
#   scripts/reproduce.sh [--go-on] [--sources DIR] [--host-tools DIR] [--ca FILE] [--jobs N] [--keep]
#                        BUILDINFO RELEASE_DIR [PUBLISHED.exe]
#
# --host-tools DIR uses release tools built already from the same sources
# (DIR/payload-store-builder, ...) in place of building them; --keep leaves
# the scratch folder.
set -uo pipefail
me=reproduce.sh
usage() {
  echo "usage: $me [--go-on] [--sources DIR] [--host-tools DIR] [--ca FILE] [--jobs N] [--keep] BUILDINFO RELEASE_DIR [PUBLISHED.exe]" >&2
  exit 2
}

go_on=0 sources="" host_tools="" ca="" jobs=4 keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --go-on) go_on=1 ;;
    --sources) [ $# -ge 2 ] || usage; sources=$(realpath "$2") || exit 2; shift ;;
    --host-tools) [ $# -ge 2 ] || usage; host_tools=$(realpath "$2") || exit 2; shift ;;
    --ca) [ $# -ge 2 ] || usage; ca=$(realpath "$2") || exit 2; shift ;;
    --jobs) [ $# -ge 2 ] || usage; jobs=$2; shift ;;
    --keep) keep=1 ;;
    --help | -h) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --) shift; break ;;
    -*) echo "$me: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
buildinfo=$1 release=$2 published=${3:-}
[ -f "$buildinfo" ] || { echo "$me: $buildinfo: no such file" >&2; exit 1; }
[ -d "$release" ] || { echo "$me: $release: no such folder" >&2; exit 1; }
[ -z "$published" ] || [ -f "$published" ] || { echo "$me: $published: no such file" >&2; exit 1; }
release=$(realpath "$release")
repo=$(cd "$(dirname "$0")/.." && pwd)

differences=0
differ() {
  echo "$me: $*" >&2
  differences=$((differences + 1))
}
# A one-line field of the record, and the continuation lines of a field.
field() { sed -n "s/^$1: //p" "$buildinfo" | head -n 1; }
lines() { awk -v key="$1:" '$1 == key { on = 1; next } on && /^ / { sub(/^ /, ""); print; next } { on = 0 }' "$buildinfo"; }
checksum() { lines Checksums-Sha256 | awk -v name="$1" '$3 == name { print $1 }'; }
sha256() { sha256sum < "$1" | cut -d' ' -f1; }

for key in Source-Commit Source-Tree Source-Date-Epoch Release-Input Release-Fingerprint-Sha256; do
  [ -n "$(field $key)" ] || { echo "$me: $buildinfo: no $key" >&2; exit 1; }
done
recorded_program=$(checksum quarendale-update.exe)
[ -n "$recorded_program" ] || { echo "$me: $buildinfo: no sha256 of quarendale-update.exe" >&2; exit 1; }

# 1. The toolchain.
packages=0 toolchain_differs=0
while IFS= read -r entry; do
  entry=${entry%,}
  [ -n "${entry// /}" ] || continue
  name=${entry%% (= *}
  recorded=${entry#* (= }
  recorded=${recorded%%)*}
  here=$(dpkg-query -W -f='${db:Status-Status} ${Version}' "$name" 2>/dev/null) || here=""
  case $here in installed\ *) here=${here#installed } ;; *) here="" ;; esac
  packages=$((packages + 1))
  if [ "$here" != "$recorded" ]; then
    differ "package $name: recorded $recorded, here ${here:-not installed}"
    toolchain_differs=1
  fi
done < <(lines Installed-Build-Depends)
if [ $toolchain_differs = 1 ] && [ $go_on = 0 ]; then
  echo "$me: the toolchain is not the recorded one: not building (--go-on builds anyway)" >&2
  exit 1
fi
echo "toolchain: $packages packages, $([ $toolchain_differs = 0 ] && echo "each at its recorded version" || echo "some at other versions")"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarendale-reproduce.XXXXXX")
if [ $keep = 1 ]; then
  trap 'echo "scratch folder kept: $scratch"' EXIT
else
  trap 'rm -rf "$scratch"' EXIT
fi

# 2. The sources.
commit=$(field Source-Commit) tree=$(field Source-Tree)
if [ -n "$sources" ]; then
  mkdir "$scratch/sources"
  (cd "$sources" && tar -c --exclude=./build --exclude=./.git .) | tar -x -C "$scratch/sources" || exit 1
  echo "sources: $sources as they stand, in place of commit $commit ($tree)"
else
  if [ "$commit" = unknown ]; then
    differ "the build's commit is unknown (its sources were no git work tree): give them with --sources"
    exit 1
  fi
  if ! git -C "$repo" cat-file -e "$commit^{commit}" 2>/dev/null; then
    differ "commit $commit is not in $repo (fetch it, or give the sources with --sources)"
    exit 1
  fi
  if [ "$tree" != clean ]; then
    differ "the build was made from commit $commit with changes beyond it (Source-Tree: $tree): building the commit alone"
  fi
  { git clone -q --shared --no-checkout "$repo" "$scratch/sources" && git -C "$scratch/sources" checkout -q --detach "$commit"; } ||
    { echo "$me: cannot check out commit $commit" >&2; exit 1; }
  echo "sources: commit $commit"
fi

# 3. The release folder, listed by the store builder of these sources.
configure=(-DQUARENDALE_HOST_TOOLS_DIR="$host_tools")
for option in $(field Build-Options); do configure+=("-D$option"); done
case $(field Release-Input) in
  release) input=(--release "$release"); configure+=(-DQUARENDALE_RELEASE_DIR="$release") ;;
  records) input=(--payloads "$release"); configure+=(-DQUARENDALE_PAYLOAD_DIR="$release") ;;
  *) echo "$me: $buildinfo: Release-Input is neither release nor records" >&2; exit 1 ;;
esac
epoch=$(field Source-Date-Epoch)
build=$scratch/build
log=$scratch/build.log
(
  if [ "$epoch" = none ]; then unset SOURCE_DATE_EPOCH; else export SOURCE_DATE_EPOCH=$epoch; fi
  cmake -S "$scratch/sources" -B "$build" --preset release "${configure[@]}"
) >"$log" 2>&1 || { tail -20 "$log" >&2; echo "$me: the build cannot be configured" >&2; exit 1; }
if [ -z "$host_tools" ]; then
  cmake --build "$build" --target quarendale_host_tools -j "$jobs" >>"$log" 2>&1 ||
    { tail -20 "$log" >&2; echo "$me: the release tools do not build" >&2; exit 1; }
  host_tools=$build/host/bin
fi
"$host_tools/payload-store-builder" "${input[@]}" --fingerprint "$scratch/listing" ||
  { echo "$me: $release: cannot be listed" >&2; exit 1; }
grep -v '^#' "$scratch/listing" > "$scratch/listing.here"
lines Release-Fingerprint > "$scratch/listing.recorded"
if [ "$(sha256 "$scratch/listing.here")" != "$(field Release-Fingerprint-Sha256)" ]; then
  # One line per file name that differs, however many of its fields do.
  while read -r name; do
    was=$(awk -v n="$name" '$1 == n { sub(/^[^ ]* /, ""); print }' "$scratch/listing.recorded")
    now=$(awk -v n="$name" '$1 == n { sub(/^[^ ]* /, ""); print }' "$scratch/listing.here")
    if [ -z "$now" ]; then
      differ "release file $name: recorded ($was), missing here"
    elif [ -z "$was" ]; then
      differ "release file $name: here ($now), not in the recorded release"
    else
      differ "release file $name: recorded ($was), here ($now)"
    fi
  done < <(sort "$scratch/listing.recorded" "$scratch/listing.here" | uniq -u | cut -d' ' -f1 | sort -u)
  if [ "$(sha256 "$scratch/listing.recorded")" != "$(field Release-Fingerprint-Sha256)" ]; then
    differ "$buildinfo: the recorded listing does not have the recorded hash"
  fi
  if [ $go_on = 0 ]; then
    echo "$me: the release folder is not the recorded one: not building (--go-on builds anyway)" >&2
    exit 1
  fi
else
  echo "release folder: $(wc -l < "$scratch/listing.here") files as recorded (listing sha256 $(field Release-Fingerprint-Sha256))"
fi

# 4. The build.
cmake --build "$build" --target quarendale_buildinfo -j "$jobs" >>"$log" 2>&1 ||
  { tail -20 "$log" >&2; echo "$me: the build failed" >&2; exit 1; }
rebuilt=$build/dist/quarendale-update.exe
rebuilt_hash=$(sha256 "$rebuilt")
if [ "$rebuilt_hash" = "$recorded_program" ]; then
  echo "built: $rebuilt_hash  quarendale-update.exe, as recorded (SOURCE_DATE_EPOCH $epoch)"
else
  differ "quarendale-update.exe: built $rebuilt_hash, recorded $recorded_program"
fi

# 5. The published file.
if [ -n "$published" ]; then
  published_hash=$(sha256 "$published")
  recorded_signed=$(checksum quarendale-update-signed.exe)
  if [ "$published_hash" = "$recorded_program" ]; then
    echo "published: $published is the reproducible file itself, unsigned"
  else
    if [ -n "$recorded_signed" ] && [ "$published_hash" != "$recorded_signed" ]; then
      differ "$published: sha256 $published_hash, recorded for the signed file $recorded_signed"
    fi
    stripped=$scratch/published-unsigned.exe
    if ! osslsigncode remove-signature -in "$published" -out "$stripped" >"$scratch/remove.log" 2>&1; then
      differ "$published: is neither the reproducible file nor a signed copy of it (osslsigncode remove-signature: $(tail -1 "$scratch/remove.log"))"
    elif ! cmp -s "$stripped" "$rebuilt"; then
      differ "$published: its signature removed, sha256 $(sha256 "$stripped"), not the file built ($rebuilt_hash)"
    else
      verify=(osslsigncode verify -in "$published")
      [ -z "$ca" ] || verify+=(-CAfile "$ca")
      if "${verify[@]}" >"$scratch/verify.log" 2>&1; then
        echo "published: $published is the file built plus its signature, which verifies$([ -n "$recorded_signed" ] && echo "; it is the signed file recorded")"
      else
        differ "$published: the file built plus a signature that does not verify ($(grep -m1 -i 'fail\|error' "$scratch/verify.log"))"
      fi
    fi
  fi
fi

if [ $differences -gt 0 ]; then
  echo "$me: $differences difference(s) from $buildinfo" >&2
  exit 1
fi
echo "reproduced: everything $buildinfo records holds"
