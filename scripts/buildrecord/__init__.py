"""dist/BUILDINFO, the record of a release build: its fields (fields.py), the
writer the build runs (writer.py, `python3 -B scripts/buildrecord ...`) and the
reader scripts/reproduce.py checks a stranger's record with (reader.py)."""

from .reader import Record, RecordFault, build_options, listing_sha256, parse, read, shown  # noqa: F401
