"""python3 -B scripts/buildrecord write ...: writes dist/BUILDINFO (writer.py)."""

import os
import sys

sys.path[0] = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

from buildrecord.writer import main  # noqa: E402

sys.exit(main(sys.argv[1:]))
