#!/bin/sh
# Rebuilds what a release build's BUILDINFO records and says whether it comes
# out the same: scripts/reproduce.py, run without writing bytecode into the
# tree. --help tells more.
here=$(dirname "$0")
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" -B "$here/reproduce.py" "$@"
