#!/usr/bin/env python3
"""Copies a built payload store with one record damaged, for a test build of
the program: the record's packed stream is cut right after the first byte of
its first copy token of more than one byte, as a transfer that broke off
would leave it, its PackedSize cut to match. The builder proves every
record, so this store is made beside it, never by it; the check values are
the store's as built, so the program must find the record changed.

    damage_store.py STORE_DIR OUT_DIR NAME
"""
import os
import re
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from updater_copies import token_size  # noqa: E402


def cut_stream(stream):
    pos, last = 0, None
    while pos < len(stream):
        flags = stream[pos]
        pos += 1
        for bit in range(8):
            if pos >= len(stream):
                break
            if flags >> bit & 1:
                pos += 1
                continue
            size = token_size(stream[pos])
            if size > 1:
                last = pos
            pos += size
    return None if last is None else stream[:last + 1]


def main():
    store, out, name = sys.argv[1:4]
    name = name.upper()
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "records"))
    # The script names records by path, in whatever bytes the build folder's
    # name has.
    with open(os.path.join(store, "payload_store.rc"), encoding="utf-8", errors="surrogateescape") as f:
        script = f.read()
    damaged = False

    def move(match):
        nonlocal damaged
        source = match.group(2)
        target = os.path.join(out, "records", os.path.basename(source))
        with open(source, "rb") as f:
            record = f.read()
        if match.group(1) == name:
            size, stamp = struct.unpack_from("<Ii", record)
            cut = cut_stream(record[8:8 + size])
            if cut is None:
                sys.exit(f"damage_store.py: {name} has no copy token to cut")
            record = struct.pack("<Ii", len(cut), stamp) + cut
            damaged = True
        with open(target, "wb") as f:
            f.write(record)
        return f'{match.group(1)} BIN "{target}"'

    script = re.sub(r'^(\S+) BIN "([^"]+)"', move, script, flags=re.M)
    if not damaged:
        sys.exit(f"damage_store.py: no record {name} in {store}")
    with open(os.path.join(out, "payload_store.rc"), "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(script)
    shutil.copy(os.path.join(store, "plan_checks.cpp"), out)
    open(os.path.join(out, "store.stamp"), "w").close()


if __name__ == "__main__":
    main()
