#!/usr/bin/env bash
# DLL planting under Wine.
#
#   run_planting.sh prefix WORK
#       Makes the 32-bit Wine prefix WORK/prefix that the checks share.
#   run_planting.sh check restricted|unrestricted WORK PROGRAM PLANTED
#       Copies PROGRAM (a load_by_name program: an entry in front of a run
#       that loads version.dll by name and writes planting-report.txt) and
#       PLANTED (a library that announces itself) as version.dll into a fresh
#       "download folder", runs the program under Wine with version.dll
#       native-first, so that Wine takes a file of that name wherever the
#       search finds one, and checks which copy came. restricted: PROGRAM has
#       the updater's own entry, and the system's copy must come;
#       unrestricted (the control): its entry skips the restriction, and the
#       planted copy must come and run, or the check could not tell a planted
#       copy at all.
#
# Exit status: 0 passed, 1 failed, 77 skipped (reason printed).
set -uo pipefail

fail() { echo "FAIL: $*"; exit 1; }
command -v wine >/dev/null && command -v wineboot >/dev/null && command -v wineserver >/dev/null ||
  { echo "skipped: wine is not installed (scripts/install-deps.sh installs it)"; exit 77; }

action=$1
shift
unset DISPLAY WAYLAND_DISPLAY
# Wine maps a folder name outside ASCII only in a UTF-8 locale.
export WINEARCH=win32 WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
base_overrides="mscoree,mshtml=;winemenubuilder.exe=d"

case "$action" in
prefix)
  work=$1
  export WINEPREFIX=$work/prefix
  rm -rf "$WINEPREFIX"
  mkdir -p "$work"
  WINEDLLOVERRIDES=$base_overrides wineboot -i >"$work/wineboot.log" 2>&1 ||
    { tail -n 40 "$work/wineboot.log"; fail "wineboot failed"; }
  wineserver -w
  [ -f "$WINEPREFIX/drive_c/windows/system32/version.dll" ] ||
    fail "the new prefix has no system32/version.dll to stand for the system's copy"
  touch "$WINEPREFIX/.planting-ready"
  echo "prefix $WINEPREFIX ready"
  ;;
check)
  which=$1 work=$2 program=$3 planted=$4
  export WINEPREFIX=$work/prefix
  [ -f "$WINEPREFIX/.planting-ready" ] || fail "no prefix in $WINEPREFIX: run the planting.prefix test first"
  folder=$WINEPREFIX/drive_c/users/Public/Downloads/planting-$which
  rm -rf "$folder"
  mkdir -p "$folder"
  cp "$program" "$folder/load_by_name.exe"
  cp "$planted" "$folder/version.dll"
  marker=$folder/planted-library-ran.txt
  report=$folder/planting-report.txt

  output=$(cd "$folder" && WINEDLLOVERRIDES="$base_overrides;version=n,b" wine "$folder/load_by_name.exe" version.dll 2>&1)
  status=$?
  wineserver -w
  [ -z "$output" ] || echo "$output"
  [ -f "$report" ] || fail "the program wrote no report (exit status $status)"
  tr -d '\r' <"$report"
  echo "exit status $status; marker file: $([ -e "$marker" ] && echo present || echo absent)"
  loaded=$(tr -d '\r' <"$report" | sed -n 's/^loaded: //p' | tr 'A-Z' 'a-z')
  case "$which" in
  restricted)
    [ "$status" -eq 0 ] || fail "the planted copy was loaded (exit status $status)"
    [ ! -e "$marker" ] || fail "the planted library's code ran"
    [ "$loaded" = 'c:\windows\system32\version.dll' ] || fail "loaded '$loaded', not the system's copy"
    ;;
  unrestricted)
    [ "$status" -eq 3 ] || fail "without the restriction the planted copy should load (exit status $status)"
    [ -e "$marker" ] || fail "without the restriction the planted library's code should run"
    ;;
  *) fail "unknown check $which" ;;
  esac
  echo "passed"
  ;;
*)
  echo "usage: run_planting.sh prefix WORK | check restricted|unrestricted WORK PROGRAM PLANTED" >&2
  exit 2
  ;;
esac
