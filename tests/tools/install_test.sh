#!/usr/bin/env bash
# `cmake --install` of this build into a scratch prefix: the three release
# tools in bin/, each printing the project's version and a commit for
# --version (also after other arguments, and not after --), and a man page
# for each in share/man/man1 that man renders with what the tool does on its
# NAME line and with the tool's commands.
#
#   install_test.sh BUILD-DIR VERSION SCRATCH-DIR
set -euo pipefail
build=$1 version=$2 prefix=$3/prefix
rm -rf "$3"
fail() { echo "install_test: $*" >&2; exit 1; }

# Each page's NAME line, as man shows it.
declare -A name_line=(
  [pcktool]="pcktool - pack, unpack, check and inspect the update's payload records"
  [payload-store-builder]="payload-store-builder - build the update program's payload store from a release folder"
  [sample-release-gen]="sample-release-gen - write the built-in sample release"
)

cmake --install "$build" --prefix "$prefix" >/dev/null
for tool in pcktool payload-store-builder sample-release-gen; do
  [ -x "$prefix/bin/$tool" ] || fail "$prefix/bin/$tool is not installed"
  for args in "--version" "--fast --version"; do
    # shellcheck disable=SC2086
    out=$("$prefix/bin/$tool" $args) || fail "$tool $args: exit status $?"
    [ "$(sed -n 1p <<<"$out")" = "$tool (quarendale update tools) $version" ] || fail "$tool $args: first line: $out"
    sed -n 2p <<<"$out" | grep -Eq '^commit ([0-9a-f]{40}(, with changes)?|unknown)$' || fail "$tool $args: no commit: $out"
    # shellcheck disable=SC2086
    [ "$("$prefix/bin/$tool" $args | wc -l)" = 2 ] || fail "$tool $args: not exactly two lines"
  done
  # After --, "--version" is a file name (sample-release-gen makes the folder).
  out=$(cd "$3" && "$prefix/bin/$tool" -- --version 2>/dev/null) || true
  ! grep -q "quarendale update tools" <<<"$out" || fail "$tool -- --version: took a file name for the option"
  page=$prefix/share/man/man1/$tool.1
  [ -s "$page" ] || fail "$page is not installed"
  MANWIDTH=100 man -l "$page" 2>/dev/null | grep -q "quarendale update tools $version" || fail "$page: no version line"
  name=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/^NAME$/{n;s/^ *//;p}')
  [ "$name" = "${name_line[$tool]}" ] || fail "$page: NAME says \"$name\""
done
man -l "$prefix/share/man/man1/pcktool.1" 2>/dev/null | grep -Eq '^ +pcktool inspect UPDATER' ||
  fail "pcktool.1 does not show pcktool inspect"
echo "installed: 3 tools and their man pages in $prefix"
