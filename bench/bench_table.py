#!/usr/bin/env python3
"""Turns the outputs of bench/run into its one table (Markdown).

Sizes are in bytes, speeds in MB/s (10^6 bytes per second: of output for
decoders and memcpy, of input for the packers), times in milliseconds.
Decode speeds are those of the fastest of their repetitions: on a shared
machine other work only ever slows a run down, and it moves the median of
five by a third between runs. Every other speed and time is the median of its
repetitions.
"""
import argparse
import json
import statistics

SETS = ["all", "executable", "scripts", "images"]  # "all", then the plan's kinds
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load_bench(path):
    """The median of each benchmark, or its fastest repetition where the
    benchmark reports one (the "min" statistic: the shortest time)."""
    with open(path) as f:
        data = json.load(f)
    medians, fastest = {}, {}
    for b in data["benchmarks"]:
        key = tuple(b["run_name"].split("/")[:2])
        if b.get("aggregate_name") == "median":
            medians[key] = b
        elif b.get("aggregate_name") == "min":
            # The minimum of every field is taken, so the rate is the slowest
            # one; the rate of the shortest time is the bytes over that time.
            b = dict(b)
            b["bytes_per_second"] = b["raw"] / (b["real_time"] * TIME_UNITS[b["time_unit"]])
            fastest[key] = b
    medians.update(fastest)
    return medians


def parse_wall(text):
    """m:ss.ss or h:mm:ss as printed by /usr/bin/time, in seconds."""
    seconds = 0.0
    for part in text.split(":"):
        seconds = seconds * 60 + float(part)
    return seconds


def shape_rows(path, release_per_byte):
    """A row per shape of input (bench/pack_shapes.cpp), the median of its
    times with each parse and its packed size, then the row that names the
    slowest shape for each parse, with its time per byte against the whole
    release's (release_per_byte: seconds per byte by parse, where known)."""
    runs = {}  # shape -> mode -> [(seconds, raw, packed)]
    with open(path) as f:
        for line in f:
            shape, mode, seconds, raw, packed = line.split()
            runs.setdefault(shape, {}).setdefault(mode, []).append((float(seconds), int(raw), int(packed)))
    modes = ("optimal", "fast")
    if not runs:
        return []
    median = {shape: {m: statistics.median(t[0] for t in r[m]) for m in modes if r.get(m)} for shape, r in runs.items()}

    def cell(shape, mode):
        if mode not in median[shape]:
            return "-"
        return f"{median[shape][mode]:.2f} s, {runs[shape][mode][0][2]:,} B"

    rows = []
    for shape in sorted(runs, key=lambda s: -median[s].get("optimal", 0)):
        raw = next(iter(runs[shape].values()))[0][1]
        rows.append((f"pack {shape} ({raw:,} B), one core, optimal / fast",
                     [f"{cell(shape, 'optimal')} / {cell(shape, 'fast')}", "", "", ""]))
    slowest = {m: max(runs, key=lambda s: median[s].get(m, 0)) for m in modes}

    def named(mode):
        shape = slowest[mode]
        if mode not in median[shape]:
            return "-"
        seconds = median[shape][mode]
        text = f"{shape} {seconds:.2f} s"
        if release_per_byte.get(mode):
            raw = runs[shape][mode][0][1]
            text += f", {seconds / raw / release_per_byte[mode]:.1f}x"
        return text

    rows.append((f"pack slowest of the {len(runs)} shapes above, one core, optimal / fast "
                 "(x: its time per byte over the whole release's)",
                 [f"{named('optimal')} / {named('fast')}", "", "", ""]))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--pack-once", required=True)
    ap.add_argument("--pack-shapes", help="lines of SHAPE MODE SECONDS RAW PACKED, from pack_speed")
    ap.add_argument("--update", required=True)
    ap.add_argument("--copy", required=True)
    ap.add_argument("--plan", required=True, help="the output of `pcktool plan`")
    ap.add_argument("--bench32", help="decode benchmarks of the -m32 build")
    ap.add_argument("--update-checked", help="update_bench's lines: with, without and check, in ns")
    ap.add_argument("--shipped", help="lines of SET RAW_BYTES MBPS: the shipped decoder under Wine")
    args = ap.parse_args()

    m = load_bench(args.bench)
    m32 = load_bench(args.bench32) if args.bench32 else {}
    shipped = {}
    if args.shipped:
        with open(args.shipped) as f:
            for line in f:
                subset, _, mbps = line.split()
                shipped[subset] = float(mbps)
    counts = {s: 0 for s in SETS}
    with open(args.plan) as f:
        for line in f:
            kind = line.split(" ")[1]
            counts["all"] += 1
            counts[kind] = counts.get(kind, 0) + 1

    def value(bench, subset, field):
        b = m.get((bench, subset))
        return None if b is None else b[field]

    def speed(bench, subset, runs=None):
        b = (m if runs is None else runs).get((bench, subset))
        return None if b is None else b["bytes_per_second"] / 1e6

    def fmt_size(bench, subset):
        packed = value(bench, subset, "packed")
        raw = value(bench, subset, "raw")
        if packed is None:
            return "-"
        return f"{int(packed):,} ({100 * packed / raw:.1f} %)"

    def fmt_speed(v):
        return "-" if v is None else f"{v:,.0f}"

    def fmt_ratio(a, b):
        return "-" if a is None or not b else f"{a / b:.2f}"

    rows = []
    rows.append(("files", [str(counts[s]) for s in SETS]))
    rows.append(("raw size", [f"{int(value('memcpy', s, 'raw')):,}" for s in SETS]))
    rows.append(("packed: ours, optimal parse", [fmt_size("decode_ours", s) for s in SETS]))
    rows.append(("packed: ours, fast parse", [fmt_size("pack_fast", s) for s in SETS]))
    rows.append(("packed: zlib level 9 (raw deflate)", [fmt_size("decode_zlib", s) for s in SETS]))
    rows.append(("packed: LZ4 HC, level max", [fmt_size("decode_lz4", s) for s in SETS]))
    rows.append(("pack MB/s: ours, optimal", [fmt_speed(speed("pack_optimal", s)) for s in SETS]))
    rows.append(("pack MB/s: ours, fast", [fmt_speed(speed("pack_fast", s)) for s in SETS]))
    rows.append(("decode MB/s: ours", [fmt_speed(speed("decode_ours", s)) for s in SETS]))
    rows.append(("decode MB/s: ours, plain byte loop", [fmt_speed(speed("decode_plain_loop", s)) for s in SETS]))
    rows.append(("decode MB/s: LZ4_decompress_safe", [fmt_speed(speed("decode_lz4", s)) for s in SETS]))
    rows.append(("decode MB/s: zlib inflate", [fmt_speed(speed("decode_zlib", s)) for s in SETS]))
    rows.append(("MB/s: memcpy of the same output", [fmt_speed(speed("memcpy", s)) for s in SETS]))
    rows.append(("decode ratio: ours / LZ4", [fmt_ratio(speed("decode_ours", s), speed("decode_lz4", s)) for s in SETS]))
    rows.append(("decode ratio: ours / zlib", [fmt_ratio(speed("decode_ours", s), speed("decode_zlib", s)) for s in SETS]))
    rows.append(("decode ratio: ours / memcpy", [fmt_ratio(speed("decode_ours", s), speed("memcpy", s)) for s in SETS]))
    rows.append(("goal: ours / LZ4, ours / zlib", ["0.40", "0.40", "0.40, 5", "0.30"]))
    rows.append(("check MB/s: CRC-32 of each record (header and stream)",
                 [fmt_speed(speed("check_records", s)) for s in SETS]))
    if m32:
        for label, bench in (("ours", "decode_ours"), ("LZ4_decompress_safe", "decode_lz4"), ("zlib inflate", "decode_zlib")):
            rows.append((f"32-bit (-m32) decode MB/s: {label}", [fmt_speed(speed(bench, s, m32)) for s in SETS]))
        rows.append(("32-bit decode ratio: ours / LZ4",
                     [fmt_ratio(speed("decode_ours", s, m32), speed("decode_lz4", s, m32)) for s in SETS]))
        rows.append(("32-bit decode ratio: ours / zlib",
                     [fmt_ratio(speed("decode_ours", s, m32), speed("decode_zlib", s, m32)) for s in SETS]))
        rows.append(("32-bit check MB/s, as shipped (-Os)", [fmt_speed(speed("check_records", s, m32)) for s in SETS]))
    if shipped:
        rows.append(("32-bit decode MB/s: ours as shipped (mingw-w64, under Wine)",
                     [fmt_speed(shipped.get(s)) for s in SETS]))
        if m32:
            rows.append(("32-bit decode ratio: as shipped / -m32",
                         [fmt_ratio(shipped.get(s), speed("decode_ours", s, m32)) for s in SETS]))

    pack = {"optimal": [], "fast": []}
    with open(args.pack_once) as f:
        for line in f:
            mode, wall, rss = line.split()
            pack[mode].append((parse_wall(wall), int(rss)))
    for mode in ("optimal", "fast"):
        runs = pack[mode]
        if runs:
            wall = statistics.median(r[0] for r in runs)
            rss = max(r[1] for r in runs) / 1024
            cell = f"{wall:.2f} s, {rss:.0f} MB peak"
        else:
            cell = "-"
        rows.append((f"pack whole release once, one core, {mode} (/usr/bin/time)", [cell, "", "", ""]))

    if args.pack_shapes:
        release_raw = value("memcpy", "all", "raw")
        per_byte = {mode: statistics.median(r[0] for r in pack[mode]) / release_raw
                    for mode in ("optimal", "fast") if pack[mode] and release_raw}
        rows.extend(shape_rows(args.pack_shapes, per_byte))

    def median_ms(path):
        with open(path) as f:
            times = [int(line) / 1e6 for line in f if line.strip()]
        return statistics.median(times), len(times)

    update, n = median_ms(args.update)
    copy, _ = median_ms(args.copy)
    rows.append((f"full update, wall (median of {n})", [f"{update:.1f} ms", "", "", ""]))
    rows.append((f"cp of the same files, wall (median of {n})", [f"{copy:.1f} ms", "", "", ""]))
    rows.append(("update / cp", [f"{update / copy:.2f}", "", "", ""]))

    if args.update_checked:
        runs = {"with": [], "without": [], "check": []}
        with open(args.update_checked) as f:
            for line in f:
                what, ns = line.split()
                runs[what].append(int(ns) / 1e6)
        with_check, without = statistics.median(runs["with"]), statistics.median(runs["without"])
        n = len(runs["with"])
        rows.append((f"update in one process, with the check / without (median of {n})",
                     [f"{with_check:.2f} ms / {without:.2f} ms", "", "", ""]))
        rows.append(("update with the check / without (goal at most 1.10)", [f"{with_check / without:.2f}", "", "", ""]))
        rows.append((f"the check alone, all 93 records (median of {n})",
                     [f"{statistics.median(runs['check']):.2f} ms", "", "", ""]))

    header = ["", *SETS]
    widths = [max(len(header[i]), *(len(r[0]) if i == 0 else len(r[1][i - 1]) for r in rows)) for i in range(len(header))]

    def line(cells):
        return "| " + " | ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in enumerate(zip(cells, widths))) + " |"

    print(line(header))
    print("|" + "|".join("-" * (w + 2) if i == 0 else "-" * (w + 1) + ":" for i, w in enumerate(widths)) + "|")
    for label, cells in rows:
        print(line([label, *cells]))


if __name__ == "__main__":
    main()
