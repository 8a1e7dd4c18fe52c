#!/usr/bin/env python3
"""The release tools carry no path of the machine that built them, so that
they work the same wherever they are installed.

    carries_no_build_path.py --path DIR [--path DIR]... TOOL...
"""
import argparse
import sys

parser = argparse.ArgumentParser()
parser.add_argument("--path", action="append", required=True)
parser.add_argument("tools", nargs="+")
args = parser.parse_args()
found = []
for tool in args.tools:
    with open(tool, "rb") as f:
        data = f.read()
    found += [f"{tool}: carries {path}" for path in args.path if path.encode() in data]
print("\n".join(found) or f"{len(args.tools)} tools carry none of {', '.join(args.path)}")
sys.exit(1 if found else 0)
