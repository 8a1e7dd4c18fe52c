#!/usr/bin/env python3
"""pcktool inspect over the built updater, copies of it changed after the
build (the same copies the Wine scenarios run), files that are no updater and
ones built to exhaust its memory: what support and a release engineer rely on.

    inspect_test.py --pcktool PCKTOOL --updater EXE --records DIR --release DIR --other-program EXE
"""

import argparse
import fcntl
import hashlib
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import pefile  # Debian's python3-pefile: run with /usr/bin/python3

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import updater_copies  # noqa: E402
import update_plan  # noqa: E402

ARGS = None
MARKER = b"PLANCRC\0"  # before the program's table of check values
JOURNAL = ".pcktool-extract-journal"  # where an extraction names its side files
JOURNAL_HEAD = "pcktool extraction journal 1\n"


def pcktool(*args):
    return subprocess.run([ARGS.pcktool, "inspect", *args], capture_output=True, text=True)


def plan_folders():
    """Each plan file's folder below the install folder, from `pcktool plan`."""
    return {row.name: row.folder for row in update_plan.read_plan(ARGS.pcktool)}


def stamp_of(path):
    """A file's time as the program gives it: the second, rounded down."""
    return os.stat(path).st_mtime_ns // 1_000_000_000


def tree(folder):
    """Everything under folder: each file's inode, time and a hash of its bytes, each folder, each link's target."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[relative] = ("folder",)
            elif not os.path.isfile(path):
                found[relative] = ("other", os.lstat(path).st_ino)
            else:
                with open(path, "rb") as f:
                    found[relative] = (os.stat(path).st_ino, stamp_of(path), hashlib.sha256(f.read()).hexdigest())
    return found


def limited_memory():
    """For a child that must not take more than 1 GiB, however it is fed."""
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def resource_program(records, checks=None):
    """A PE32 file whose only resources are records (name, bytes) of type BIN,
    each under its own name, in the language Japanese; the same bytes object
    may stand for several names, which then share one copy in the file.
    checks, (size, CRC-32) for each row of the plan, puts a table of check
    values in a data section of its own, as the program carries them."""
    def utf16(text):
        return struct.pack("<H", len(text)) + text.encode("utf-16-le")

    distinct = list({id(data): data for _, data in records}.values())
    count = len(records)
    type_dir = 16 + 8
    name_dirs = type_dir + 16 + 8 * count
    leaves = name_dirs + count * (16 + 8)
    strings = leaves + 16 * count
    names = [utf16("BIN")] + [utf16(name) for name, _ in records]
    data_at = strings + sum(len(n) for n in names)
    data_at += -data_at % 8
    section_rva, header_size = 0x1000, 0x200
    offsets, at = {}, data_at
    for data in distinct:
        offsets[id(data)] = at
        at += len(data) + (-len(data) % 8)
    tree = bytearray(at)
    string_at = [strings]
    for n in names[:-1]:
        string_at.append(string_at[-1] + len(n))
    struct.pack_into("<IIHHHH", tree, 0, 0, 0, 0, 0, 1, 0)
    struct.pack_into("<II", tree, 16, 0x80000000 | string_at[0], 0x80000000 | type_dir)
    struct.pack_into("<IIHHHH", tree, type_dir, 0, 0, 0, 0, count, 0)
    for i, (_, data) in enumerate(records):
        name_dir = name_dirs + i * 24
        struct.pack_into("<II", tree, type_dir + 16 + 8 * i, 0x80000000 | string_at[i + 1], 0x80000000 | name_dir)
        struct.pack_into("<IIHHHHII", tree, name_dir, 0, 0, 0, 0, 0, 1, 1041, leaves + 16 * i)
        struct.pack_into("<IIII", tree, leaves + 16 * i, section_rva + offsets[id(data)], len(data), 0, 0)
    for n, where in zip(names, string_at):
        tree[where:where + len(n)] = n
    for data in distinct:
        tree[offsets[id(data)]:offsets[id(data)] + len(data)] = data
    tree += bytes(-len(tree) % 0x200)

    sections = [(b".rsrc\0\0\0", bytes(tree))]
    if checks is not None:
        table = b"PLANCRC\0" + b"".join(struct.pack("<II", size, crc) for size, crc in checks)
        sections.append((b".rdata\0\0", table + bytes(-len(table) % 0x200)))
    table_rows, rva, offset = b"", section_rva, header_size
    for name, data in sections:
        table_rows += name + struct.pack("<IIIIIIHHI", len(data), rva, len(data), offset, 0, 0, 0, 0, 0x40000040)
        rva += len(data) + (-len(data) % 0x1000)
        offset += len(data)

    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)
    struct.pack_into("<II", optional, 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<I", optional, 56, rva)  # size of the image
    struct.pack_into("<I", optional, 60, header_size)
    struct.pack_into("<H", optional, 68, 2)  # GUI
    struct.pack_into("<I", optional, 92, 16)
    struct.pack_into("<II", optional, 96 + 8 * 2, section_rva, len(tree))
    headers = bytearray(b"MZ" + bytes(58) + struct.pack("<I", 64))
    headers += b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, len(sections), 0, 0, 0, len(optional), 0x0102)
    headers += optional + table_rows
    return bytes(headers + bytes(header_size - len(headers))) + b"".join(data for _, data in sections)


def forge_crc(prefix, target):
    """The 4 bytes that, after prefix, give the CRC-32 target: the CRC of a
    message of fixed length is affine in its bits, so they are solved for."""
    base = zlib.crc32(prefix + bytes(4))
    basis = {}  # highest bit -> (its column sum, the bits of x that give it)
    for i in range(32):
        value, combination = zlib.crc32(prefix + (1 << i).to_bytes(4, "little")) ^ base, 1 << i
        for bit in reversed(range(32)):
            if not value >> bit & 1:
                continue
            if bit not in basis:
                basis[bit] = (value, combination)
                break
            value, combination = value ^ basis[bit][0], combination ^ basis[bit][1]
    want, x = target ^ base, 0
    for bit in reversed(range(32)):
        if want >> bit & 1:
            want, x = want ^ basis[bit][0], x ^ basis[bit][1]
    return x.to_bytes(4, "little")


def record_offset(exe_bytes, name):
    """Where the record NAME (a file of the records folder) lies in the updater."""
    with open(os.path.join(ARGS.records, name), "rb") as f:
        record = f.read()
    at = exe_bytes.find(record)
    assert at > 0 and exe_bytes.find(record, at + 1) < 0, name
    return at, len(record)


class Inspect(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="inspect-")
        with open(ARGS.updater, "rb") as f:
            self.exe = f.read()

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def plan_files(self):
        """The files the updater writes, under their names in the plan."""
        flat = os.path.join(self.scratch, "plan-files")
        self.assertEqual(pcktool(ARGS.updater, "--extract", flat).returncode, 0)
        names = os.listdir(flat)
        shutil.rmtree(flat)
        return names

    def plan_files_in_order(self):
        """The files the updater writes, in the plan's order."""
        return [row.name for row in update_plan.read_plan(ARGS.pcktool)]

    def plan_order(self):
        """The payload names in the plan's order, as the listing gives them."""
        return [line.split()[0] for line in pcktool(ARGS.updater).stdout.splitlines()[:93]]

    def rebuilt(self, data, name, record):
        """data with the record NAME replaced by record, of the same size, and
        its row of check values and the PE checksum made to match: an updater
        built so."""
        _, at, size = updater_copies.records(data)[name]
        self.assertEqual(len(record), size)
        row = data.find(MARKER) + len(MARKER) + 8 * self.plan_order().index(name)
        self.assertEqual(struct.unpack_from("<II", data, row), (size, zlib.crc32(data[at:at + size])))
        data[at:at + size] = record
        struct.pack_into("<II", data, row, size, zlib.crc32(record))
        updater_copies.fix_checksum(data)

    def assertTreeIs(self, folder, before):
        """folder holds what tree() found in it before: the same names first, then the same files."""
        after = tree(folder)
        self.assertEqual(sorted(after), sorted(before))
        self.assertEqual(after, before)

    def assertRefusedOverAnExtraction(self, folder, removed, make, named, fault):
        """A whole extraction into folder, removed taken out of it and make() done there: a second run with -f is
        refused in one line naming named for fault, and leaves the folder as it was."""
        shutil.rmtree(folder, ignore_errors=True)
        self.assertEqual(pcktool(ARGS.updater, "--extract", folder).returncode, 0)
        os.remove(os.path.join(folder, removed))
        make()
        before = tree(folder)
        run = pcktool(ARGS.updater, "--extract", folder, "-f")
        self.assertEqual((run.returncode, run.stderr), (1, f"pcktool: {named}: {fault}; nothing written\n"))
        self.assertTreeIs(folder, before)

    def copy_with(self, name, change):
        data = bytearray(self.exe)
        change(data)
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_lists_every_record_sound_and_the_execution_level(self):
        run = pcktool(ARGS.updater)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 94)
        self.assertTrue(all(line.rstrip().endswith("sound, as built") for line in lines[:93]), run.stdout)
        self.assertRegex(lines[0], r"^QUARENDALE\.PCK +packed +\d+ +stamp 20\d\d-\d\d-\d\d \d\d:\d\d:\d\d UTC "
                                   r"+unpacked +2072064 +sound, as built$")
        self.assertIn("93 records; manifest execution level requireAdministrator; not signed", lines[93])

    def test_matches_its_release_and_what_it_extracts(self):
        run = pcktool(ARGS.updater, "--against", ARGS.release)
        self.assertEqual((run.returncode, run.stdout.splitlines()[-1].endswith(": 0 differences")), (0, True),
                         run.stdout + run.stderr)
        out = os.path.join(self.scratch, "out")
        self.assertEqual(pcktool(ARGS.updater, "--extract", out).returncode, 0)
        self.assertEqual(sorted(n.lower() for n in os.listdir(out)), sorted(n.lower() for n in os.listdir(ARGS.release)))
        by_lower = {n.lower(): n for n in os.listdir(ARGS.release)}
        for name in ("quarendale.exe", "fog02.CRX", "stat_bt_mom1.CRX"):
            self.assertEqual(stamp_of(os.path.join(out, name)),
                             stamp_of(os.path.join(ARGS.release, by_lower[name.lower()])), name)
        self.assertEqual(pcktool(ARGS.updater, "--against", out).returncode, 0)
        again = pcktool(ARGS.updater, "--extract", out)
        self.assertEqual(again.returncode, 1)
        self.assertIn("already exists (use -f", again.stderr)
        self.assertEqual(pcktool(ARGS.updater, "--extract", out, "-f").returncode, 0)

    def test_a_release_folder_in_other_letter_case_and_with_fractions_of_seconds_matches(self):
        copy = os.path.join(self.scratch, "renamed")
        os.makedirs(copy)
        for i, name in enumerate(sorted(os.listdir(ARGS.release))):
            target = os.path.join(copy, name.upper() if i % 2 else name.lower())
            shutil.copyfile(os.path.join(ARGS.release, name), target)
            when = stamp_of(os.path.join(ARGS.release, name)) * 1_000_000_000 + 999_999_999
            os.utime(target, ns=(when, when))
        run = pcktool(ARGS.updater, "--against", copy)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertTrue(run.stdout.splitlines()[-1].endswith(": 0 differences"), run.stdout)

    def test_extract_never_replaces_the_updater_itself(self):
        folder = os.path.join(self.scratch, "x")
        os.makedirs(folder)
        updater = os.path.join(folder, "quarendale.exe")
        shutil.copyfile(ARGS.updater, updater)
        run = pcktool(updater, "--extract", folder, "-f")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, f"pcktool: {updater}: is the updater itself; nothing written\n")
        self.assertEqual(os.listdir(folder), ["quarendale.exe"])
        with open(updater, "rb") as f:
            self.assertEqual(f.read(), self.exe)

    def test_an_extraction_checks_every_target_before_it_writes_any(self):
        folder = os.path.join(self.scratch, "x")
        self.assertEqual(pcktool(ARGS.updater, "--extract", folder).returncode, 0)
        exe = os.path.join(folder, "quarendale.exe")
        with open(exe, "wb") as f:
            f.write(b"old")
        os.utime(exe, (1104537600, 1104537600))
        os.remove(os.path.join(folder, "fog02.CRX"))
        os.makedirs(os.path.join(folder, "fog02.CRX"))  # the last file of the plan
        before = sorted(os.listdir(folder))
        run = pcktool(ARGS.updater, "--extract", folder, "-f")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, f"pcktool: {folder}/fog02.CRX: is a folder; nothing written\n")
        self.assertEqual(sorted(os.listdir(folder)), before)
        with open(exe, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(stamp_of(exe), 1104537600)

    def test_a_second_extraction_names_every_file_in_its_way_or_replaces_them_all(self):
        folder = os.path.join(self.scratch, "x")
        self.assertEqual(pcktool(ARGS.updater, "--extract", folder).returncode, 0)
        names = sorted(os.listdir(folder))
        first = tree(folder)
        with self.subTest("without -f"):
            run = pcktool(ARGS.updater, "--extract", folder)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(len(run.stderr.splitlines()), len(names), "lines for 93 files:\n" + run.stderr)
            self.assertEqual(sorted(run.stderr.splitlines()),
                             [f"pcktool: {folder}/{name}: already exists (use -f to replace it); nothing written"
                              for name in names])
            self.assertTreeIs(folder, first)
        with self.subTest("with -f"):
            run = pcktool(ARGS.updater, "--extract", folder, "-f")
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            self.assertEqual(len(os.listdir(folder)), len(names), "entries where 93 belong: what it replaced must go")
            self.assertEqual(sorted(os.listdir(folder)), names)
            again = tree(folder)
            self.assertTrue(all(again[n][0] != first[n][0] for n in names), "a file was not replaced")
            self.assertEqual({n: again[n][1:] for n in names}, {n: first[n][1:] for n in names})

    def test_a_target_in_the_way_is_named_by_its_kind(self):
        folder = os.path.join(self.scratch, "x")
        target = os.path.join(folder, "start.mes")
        cases = [
            ("a folder", lambda: os.makedirs(target), "is a folder"),
            ("a symbolic link to a file", lambda: os.symlink("main.mes", target), "is a symbolic link"),
            ("a symbolic link to a folder", lambda: os.symlink(".", target), "is a symbolic link"),
            ("a dangling symbolic link", lambda: os.symlink("nowhere", target), "is a symbolic link"),
            ("a FIFO", lambda: os.mkfifo(target), "is not a regular file"),
        ]
        for kind, make, fault in cases:
            with self.subTest(kind):
                self.assertRefusedOverAnExtraction(folder, "start.mes", make, target, fault)

    def test_a_write_failing_midway_puts_back_what_was_there(self):
        if os.geteuid() != 0:
            self.skipTest("a file system that fills needs root to mount a tmpfs")
        names = self.plan_files()

        def files_there(disk):
            for i, name in enumerate(names):
                with open(os.path.join(disk, name), "wb") as f:
                    f.write(name.encode())
                os.utime(os.path.join(disk, name), (1104537600 + i, 1104537600 + i))
            return disk

        def an_empty_folder(disk):
            os.makedirs(os.path.join(disk, "empty"))
            return os.path.join(disk, "empty")

        # Every file or none: what was there is put back, and a file or
        # folder the run made is gone.
        cases = [("files there", files_there), ("a folder it makes", lambda disk: os.path.join(disk, "new")),
                 ("an empty folder", an_empty_folder)]
        for i, (case, lay_out) in enumerate(cases):
            with self.subTest(case):
                disk = os.path.join(self.scratch, f"disk-{i}")
                os.makedirs(disk)
                # Room for the executable and some of the scripts, not for all 93 files.
                if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", disk]).returncode != 0:
                    self.skipTest("cannot mount a tmpfs here")
                try:
                    folder = lay_out(disk)
                    before = tree(disk)
                    run = pcktool(ARGS.updater, "--extract", folder, "-f")
                    self.assertEqual(run.returncode, 1)
                    lines = run.stderr.splitlines()
                    self.assertEqual(len(lines), 1, run.stderr)
                    self.assertRegex(lines[0], rf"^pcktool: {folder}/\w+\.mes: cannot write: No space left on "
                                               r"device; what was there is put back$")
                    self.assertTreeIs(disk, before)
                finally:
                    subprocess.run(["umount", disk])

    def test_a_file_that_cannot_be_moved_aside_leaves_nothing_beside_it(self):
        if os.geteuid() != 0 or shutil.which("chattr") is None:
            self.skipTest("an immutable file needs root and chattr")
        folder = os.path.join(self.scratch, "x")
        self.assertEqual(pcktool(ARGS.updater, "--extract", folder).returncode, 0)
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name.encode())
        # Halfway through the plan: the files before it are replaced first
        # and must be put back.
        stuck = os.path.join(folder, self.plan_files_in_order()[46])
        if subprocess.run(["chattr", "+i", stuck], capture_output=True).returncode != 0:
            self.skipTest("this file system keeps no immutable flag")
        try:
            before = tree(folder)
            run = pcktool(ARGS.updater, "--extract", folder, "-f")
            self.assertEqual((run.returncode, run.stderr),
                             (1, f"pcktool: {stuck}: cannot move it aside to replace it: Operation not permitted; "
                                 "nothing written\n"))
            self.assertTreeIs(folder, before)
        finally:
            subprocess.run(["chattr", "-i", stuck])

    def leftovers(self, folder, names):
        """The entries of folder an extraction makes beside its targets: NAME.old-XXXXXX and NAME.tmp-XXXXXX."""
        return [e for e in os.listdir(folder)
                if any(re.fullmatch(re.escape(n) + r"\.(old|tmp)-[A-Za-z0-9]{6}", e) for n in names)]

    def write_journal(self, folder, *sides, cut=None):
        """The journal a run keeps of its side files, naming sides, as a run killed after making them leaves
        it; cut, when given, is a last line whose line feed the kill cut off."""
        with open(os.path.join(folder, JOURNAL), "w") as f:
            f.write(JOURNAL_HEAD + "".join(f"+{side}\n" for side in sides) + (cut or ""))

    def older_files(self, folder, names):
        """folder laid out with a file under every target's name, so that an extraction moves each aside."""
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name.encode())

    def stopped_extraction(self, folder, names):
        """An extraction with -f over older files, stopped (SIGSTOP) once it has moved a file aside and
        before it ends: the process, its journal still there and its side files beside their targets."""
        for _ in range(20):
            self.older_files(folder, names)
            run = subprocess.Popen([ARGS.pcktool, "inspect", ARGS.updater, "--extract", folder, "-f"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while run.poll() is None and not self.leftovers(folder, names):
                pass
            run.send_signal(signal.SIGSTOP)
            if run.poll() is None and self.leftovers(folder, names) and JOURNAL in os.listdir(folder):
                return run
            run.kill()
            run.wait()
        self.fail("no extraction was stopped while it wrote")

    def test_an_extraction_tidies_what_an_interrupted_one_left(self):
        folder = os.path.join(self.scratch, "x")
        self.assertEqual(pcktool(ARGS.updater, "--extract", folder).returncode, 0)
        names = set(os.listdir(folder))
        exe = os.path.join(folder, "quarendale.exe")

        def plant(name, data):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        # As a run killed midway leaves them: the executable moved aside and
        # not yet written again, a script written with what it replaced still
        # beside it, a move aside killed before its rename, a write not yet
        # renamed into place.
        os.rename(exe, exe + ".old-Ab12Cd")
        plant("quarendale.exe.old-Ab12Cd", b"the executable of 1.00")
        os.utime(exe + ".old-Ab12Cd", (1104537600, 1104537600))
        plant("start.mes.old-Zz99Yy", b"the script of 1.00")
        plant("main.mes.old-000000", b"")
        plant("fog01.CRX.tmp-Qw3rTy", b"half an image")
        # Not of the form, or of the form and not in the journal: kept.
        decoys = [".old-Ab12Cd", ".tmp-Ab12Cd", "start.mes.old-Ab12C", "start.mes.old-Ab12Cde", "start.mes.old-Ab-2Cd",
                  "notes.txt.old-Ab12Cd", "START.MES.tmp-Ab12Cd", "start.mes.bak-Ab12Cd", "start.mes.old-Ab12Cd.txt",
                  "quarendale.exe.old-backup", "start.mes.tmp-draft1"]
        for name in decoys:
            plant(name, b"not a leftover")
        os.makedirs(os.path.join(folder, "fog02.CRX.old-Ab12Cd"))
        os.symlink("start.mes", os.path.join(folder, "main.mes.tmp-Ab12Cd"))
        decoys += ["fog02.CRX.old-Ab12Cd", "main.mes.tmp-Ab12Cd"]
        # The journal names what the run made; a name it holds that is no
        # regular file now is not taken for one.
        self.write_journal(folder, "quarendale.exe.old-Ab12Cd", "start.mes.old-Zz99Yy", "main.mes.old-000000",
                           "fog01.CRX.tmp-Qw3rTy", "fog02.CRX.old-Ab12Cd", "main.mes.tmp-Ab12Cd")

        # Without -f the executable is put back before the 93 targets are
        # refused, each named.
        run = pcktool(ARGS.updater, "--extract", folder)
        self.assertEqual(run.returncode, 1)
        lines = run.stderr.splitlines()
        self.assertEqual(lines[0], f"pcktool: {folder}: put back 1 file and removed 3 left by an interrupted run")
        self.assertEqual(sorted(lines[1:]), sorted(f"pcktool: {folder}/{name}: already exists (use -f to replace it); "
                                                   "nothing written" for name in names))
        self.assertEqual(sorted(os.listdir(folder)), sorted(names | set(decoys)))
        with open(exe, "rb") as f:
            self.assertEqual(f.read(), b"the executable of 1.00")
        self.assertEqual(stamp_of(exe), 1104537600)

        run = pcktool(ARGS.updater, "--extract", folder, "-f")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(folder)), sorted(names | set(decoys)))
        for name in decoys[:-2]:
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), b"not a leftover", name)
        self.assertEqual(os.readlink(os.path.join(folder, "main.mes.tmp-Ab12Cd")), "start.mes")
        for name in decoys:
            os.remove(os.path.join(folder, name)) if name != "fog02.CRX.old-Ab12Cd" else os.rmdir(
                os.path.join(folder, name))
        self.assertEqual(pcktool(ARGS.updater, "--against", folder).returncode, 0)

    def test_a_target_missing_with_several_copies_moved_aside_is_refused(self):
        folder = os.path.join(self.scratch, "x")
        self.assertEqual(pcktool(ARGS.updater, "--extract", folder).returncode, 0)
        exe = os.path.join(folder, "quarendale.exe")
        os.rename(exe, exe + ".old-BBBBBB")
        shutil.copyfile(exe + ".old-BBBBBB", exe + ".old-AAAAAA")
        with open(os.path.join(folder, "start.mes.tmp-Qw3rTy"), "wb") as f:
            f.write(b"half a script")
        self.write_journal(folder, "quarendale.exe.old-AAAAAA", "quarendale.exe.old-BBBBBB", "start.mes.tmp-Qw3rTy")
        before = sorted(os.listdir(folder))
        for force in ([], ["-f"]):
            with self.subTest(force=force):
                run = pcktool(ARGS.updater, "--extract", folder, *force)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr, f"pcktool: {exe}: missing, and 2 copies an interrupted run moved aside "
                                             "could each be it (quarendale.exe.old-AAAAAA, quarendale.exe.old-BBBBBB); "
                                             "put the right one back by hand; nothing written\n")
                self.assertEqual(sorted(os.listdir(folder)), before)

    def test_an_extraction_into_a_folder_another_is_writing_into_is_refused(self):
        folder = os.path.join(self.scratch, "x")
        self.assertEqual(pcktool(ARGS.updater, "--extract", folder).returncode, 0)
        with open(os.path.join(folder, "start.mes.tmp-Qw3rTy"), "wb") as f:
            f.write(b"a write of the run that holds the folder")
        before = sorted(os.listdir(folder))
        held = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX)
            run = pcktool(ARGS.updater, "--extract", folder, "-f")
        finally:
            os.close(held)
        self.assertEqual((run.returncode, run.stderr),
                         (1, f"pcktool: {folder}: another extraction is writing into it; nothing written\n"))
        self.assertEqual(sorted(os.listdir(folder)), before)

    def test_a_second_extraction_beside_a_stopped_one_is_refused_and_removes_nothing(self):
        folder = os.path.join(self.scratch, "x")
        names = self.plan_files()
        first = self.stopped_extraction(folder, names)
        try:
            before = tree(folder)
            run = pcktool(ARGS.updater, "--extract", folder, "-f")
            self.assertEqual((run.returncode, run.stderr),
                             (1, f"pcktool: {folder}: another extraction is writing into it; nothing written\n"))
            self.assertTreeIs(folder, before)
        finally:
            first.send_signal(signal.SIGCONT)
            first.wait()
        self.assertEqual(first.returncode, 0)
        self.assertEqual(sorted(os.listdir(folder)), sorted(names))
        self.assertEqual(pcktool(ARGS.updater, "--against", folder).returncode, 0)

    def test_a_players_files_of_the_side_files_shapes_are_never_touched(self):
        folder = os.path.join(self.scratch, "x")
        names = self.plan_files()
        players = {"quarendale.exe.old-backup": b"the player's own copy of 1.00",
                   "start.mes.tmp-draft1": b"a script the player is writing",
                   "main.mes.old-000000": b"",
                   "fog01.CRX.tmp-Qw3rTy": b"an image the player keeps"}

        def extracted():
            shutil.rmtree(folder, ignore_errors=True)
            self.assertEqual(pcktool(ARGS.updater, "--extract", folder).returncode, 0)

        def executable_missing():
            extracted()
            os.remove(os.path.join(folder, "quarendale.exe"))

        def killed_midway():
            run = self.stopped_extraction(folder, names)
            run.kill()
            run.wait()

        def journal_cut_by_a_kill():
            extracted()
            self.write_journal(folder, cut="+start.mes.tmp-draft1")

        # (case, how the folder is laid out before the player's files join it, options, exit status)
        cases = [
            ("no journal, a run that writes nothing", extracted, [], 1),
            ("no journal, a run that replaces every file", extracted, ["-f"], 0),
            ("no journal, the executable missing", executable_missing, ["-f"], 0),
            ("the journal of a run killed midway, a run that writes nothing", killed_midway, [], 1),
            ("the journal of a run killed midway, a run that replaces every file", killed_midway, ["-f"], 0),
            ("a journal whose line naming one of them was cut", journal_cut_by_a_kill, ["-f"], 0),
        ]
        for case, lay_out, options, status in cases:
            with self.subTest(case):
                lay_out()
                for name, data in players.items():
                    self.assertFalse(os.path.exists(os.path.join(folder, name)), name)
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                    os.utime(os.path.join(folder, name), (1104537600, 1104537600))
                theirs = {name: entry for name, entry in tree(folder).items() if name in players}
                run = pcktool(ARGS.updater, "--extract", folder, *options)
                self.assertEqual(run.returncode, status, run.stderr)
                if case.startswith("no journal"):
                    self.assertNotIn("left by an interrupted run", run.stderr)
                after = tree(folder)
                self.assertEqual({name: after.get(name) for name in players}, theirs)
                self.assertEqual(sorted(after), sorted(set(names) | set(players)))
                if status == 0:
                    self.assertEqual(pcktool(ARGS.updater, "--against", folder).returncode, 0)

    def test_a_journal_that_is_not_an_extractions_is_refused_and_nothing_touched(self):
        folder = os.path.join(self.scratch, "x")
        journal = os.path.join(folder, JOURNAL)

        def text(content):
            def write():
                with open(journal, "w") as f:
                    f.write(content)
            return write

        cases = [
            ("another program's first line", text("notes of the player\n+start.mes.tmp-draft1\n"),
             "its first line is not an extraction's journal's"),
            ("a name no extraction makes", text(JOURNAL_HEAD + "+start.mes.tmp-draft1\n+notes.txt\n"),
             "its line 3 names no side file of an extraction"),
            ("a name in another folder", text(JOURNAL_HEAD + "+../x/start.mes.tmp-draft1\n"),
             "its line 2 names no side file of an extraction"),
            ("a side name of a file the plan does not have", text(JOURNAL_HEAD + "+fog03.CRX.tmp-Ab12Cd\n"),
             "its line 2 names no side file of an extraction"),
            ("an entry neither made nor given up", text(JOURNAL_HEAD + "*start.mes.tmp-draft1\n"),
             "its line 2 names no side file of an extraction"),
            ("a symbolic link", lambda: os.symlink("start.mes", journal), "is a symbolic link, not an extraction's journal"),
            ("a folder", lambda: os.makedirs(journal), "is a folder, not an extraction's journal"),
        ]
        def players_draft_and(make):
            def both():
                with open(os.path.join(folder, "start.mes.tmp-draft1"), "wb") as f:
                    f.write(b"a script the player is writing")
                make()
            return both

        for case, make, fault in cases:
            with self.subTest(case):
                self.assertRefusedOverAnExtraction(folder, "quarendale.exe", players_draft_and(make), journal, fault)

    def test_an_extraction_killed_at_any_moment_leaves_what_the_next_one_tidies(self):
        folder = os.path.join(self.scratch, "x")
        names = self.plan_files()

        # Some targets missing, written without a move aside; the others
        # there, moved aside and replaced.
        older = [name for i, name in enumerate(names) if i % 10 != 3]

        def lay_out_older_files():
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            for name in older:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(name.encode())

        def start():
            return subprocess.Popen([ARGS.pcktool, "inspect", ARGS.updater, "--extract", folder, "-f"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        lay_out_older_files()
        began = time.monotonic()
        self.assertEqual(start().wait(), 0)
        whole = time.monotonic() - began
        # Killed once the folder is seen in a given state (looked at as
        # quickly as may be: the run goes on meanwhile), and at fractions of
        # a whole run's time.
        moments = [(f"{n} entries more seen", lambda entries, n=n: len(entries) >= len(older) + n)
                   for n in (1, 2, 10, 30, 60, 90)]
        moments.append(("the executable seen missing", lambda entries: "quarendale.exe" not in entries))
        moments.append(("every target seen written, with asides", lambda entries: len(entries) > len(names) and
                        set(names) <= set(entries)))
        moments += [(f"{f:.1f} of a run", f * whole) for f in (0.3, 0.5, 0.6, 0.7, 0.8, 0.9)]
        left_behind = 0
        for moment, when in moments:
            with self.subTest(moment):
                lay_out_older_files()
                run = start()
                if callable(when):
                    while run.poll() is None and not when(os.listdir(folder)):
                        pass
                else:
                    time.sleep(when)
                run.send_signal(signal.SIGKILL)
                run.wait()
                # Every file that was there is in its place or in the one
                # copy moved aside.
                after_kill = os.listdir(folder)
                left = self.leftovers(folder, names)
                left_behind += bool(left)
                for name in older:
                    asides = [e for e in left if e.startswith(name + ".old-")]
                    self.assertTrue(name in after_kill or len(asides) == 1, (name, asides))
                again = pcktool(ARGS.updater, "--extract", folder, "-f")
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(again.stderr.count("\n"), 1 if left else 0, again.stderr)
                self.assertEqual(sorted(os.listdir(folder)), sorted(names))
                compared = pcktool(ARGS.updater, "--against", folder)
                self.assertEqual(compared.returncode, 0, compared.stdout)
        self.assertGreater(left_behind, 0, "no kill landed while a run was writing")

    def test_memory_stays_bounded_however_many_resources(self):
        with open(os.path.join(ARGS.records, "QUARENDALE.PCK"), "rb") as f:
            executable = f.read()
        zeros = os.path.join(self.scratch, "zeros")
        with open(zeros, "wb") as f:
            f.write(bytes(4_000_000))
        packed = os.path.join(self.scratch, "ZEROS.PCK")
        made = subprocess.run([ARGS.pcktool, "pack", zeros, "-o", packed, "--stamp", "0"], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(packed, "rb") as f:
            four_megabytes = f.read()
        cases = [
            # 3,000 names for the one executable record, 2 GB a thousand unpacked
            ("shared.exe", [(f"R{i:04d}.PCK", executable) for i in range(3000)], "entries share it"),
            # 1,000 records of their own, each 4,000,000 bytes unpacked
            ("many.exe", [(f"R{i:04d}.PCK", bytearray(four_megabytes)) for i in range(1000)], None),
        ]
        for name, records, fault in cases:
            with self.subTest(name):
                path = os.path.join(self.scratch, name)
                with open(path, "wb") as f:
                    # Check values as a program carries them, so that every record is unpacked.
                    f.write(resource_program(records, checks=[(0, 0)] * 93))
                run = subprocess.run([ARGS.pcktool, "inspect", path], capture_output=True, text=True,
                                     preexec_fn=limited_memory)
                self.assertGreaterEqual(run.returncode, 0, run.stderr)  # not killed by a signal
                lines = run.stderr.splitlines()
                if fault:
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(len(lines), 1, run.stderr)
                    self.assertTrue(lines[0].startswith(f"pcktool: {path}: "), lines[0])
                    self.assertIn(fault, lines[0])
                else:
                    # Each fault named: the plan's 93 records missing, the 1,000 not in it.
                    self.assertEqual(len(lines), 1093, run.stderr[:1000])
                    self.assertTrue(all(line.startswith(f"pcktool: {path}: ") for line in lines), run.stderr[:1000])
                    self.assertIn("R0999.PCK", run.stdout)

    def test_tells_an_installation_at_the_release_from_one_that_is_not(self):
        install = os.path.join(self.scratch, "install")
        flat = os.path.join(self.scratch, "flat")
        self.assertEqual(pcktool(ARGS.updater, "--extract", flat).returncode, 0)
        folders = plan_folders()
        for name in os.listdir(flat):
            sub = folders[name]
            os.makedirs(os.path.join(install, sub), exist_ok=True)
            # Windows keeps the case a file was first created with.
            target = name.upper() if name == "fog01.CRX" else name
            shutil.copy2(os.path.join(flat, name), os.path.join(install, sub, target))
        run = pcktool(ARGS.updater, "--installed", install)
        self.assertEqual(run.returncode, 0, run.stdout)

        start_target = folders["start.mes"] + "/start.mes"
        fog02_target = folders["fog02.CRX"] + "/fog02.CRX"
        start = os.path.join(install, start_target)
        os.utime(start, (1104537600, 1104537600))
        with open(os.path.join(install, "quarendale.exe"), "r+b") as f:
            f.seek(1000)
            f.write(b"\x00\x01")
        os.remove(os.path.join(install, fog02_target))
        run = pcktool(ARGS.updater, "--installed", install)
        self.assertEqual(run.returncode, 1)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 5, run.stdout)
        self.assertTrue(lines[0].startswith("quarendale.exe: bytes differ"), lines[0])
        self.assertTrue(lines[1].startswith("quarendale.exe: last written"), lines[1])
        self.assertTrue(lines[4].endswith(": 4 differences"), lines[4])
        self.assertTrue(any(l.startswith(f"{start_target}: last written 2005-01-01") for l in lines), run.stdout)
        self.assertTrue(any(l.startswith(f"{fog02_target}: cannot read") for l in lines), run.stdout)

    def test_a_copy_changed_after_the_build_is_named_in_every_form(self):
        for change, (how, payload) in updater_copies.CHANGES.items():
            stored = payload.upper()
            changed = self.copy_with(change + ".exe", how)
            with self.subTest(change=change):
                listed = pcktool(changed)
                self.assertEqual(listed.returncode, 1)
                if change == "last-record-renamed":
                    self.assertEqual(listed.stderr.splitlines(), [
                        f"pcktool: {changed}: carries no record {stored}, which the plan names",
                        f"pcktool: {changed}: record FOG03.PCK is not in the update plan"])
                    self.assertIn("FOG03.PCK", [l.split()[0] for l in listed.stdout.splitlines()])
                else:
                    self.assertEqual(len(listed.stderr.splitlines()), 1, listed.stderr)
                    self.assertIn(f": record {stored} changed after the build (", listed.stderr)
                    line = next(l for l in listed.stdout.splitlines() if l.startswith(stored + " "))
                    self.assertIn("changed after the build", line)
                as_built = [l for l in listed.stdout.splitlines() if l.endswith("sound, as built")]
                self.assertEqual(len(as_built), 92, listed.stdout)

                compared = pcktool(changed, "--against", ARGS.release)
                self.assertEqual(compared.returncode, 1)
                self.assertTrue(compared.stdout.splitlines()[-1].endswith(
                    ": 2 differences" if change == "last-record-renamed" else ": 1 difference"), compared.stdout)

                out = os.path.join(self.scratch, "never")
                extracted = pcktool(changed, "--extract", out)
                self.assertEqual(extracted.returncode, 1)
                self.assertIn("nothing written", extracted.stderr)
                self.assertFalse(os.path.exists(out))

    def test_files_that_are_no_sound_updater(self):
        at, _ = record_offset(self.exe, "F00_00_10.PCK")
        marker_at = self.exe.find(MARKER)
        table = self.exe[marker_at:marker_at + len(MARKER) + 8 * 93]
        text_at, text_size = updater_copies.section_data(self.exe, b".text")

        def damage_header(data):
            data[at:at + 4] = struct.pack("<I", struct.unpack_from("<I", data, at)[0] + 1)

        def table_twice(data):
            data[text_at:text_at + len(table)] = table

        def table_cut_short(data):
            data[marker_at:marker_at + len(MARKER)] = bytes(len(MARKER))
            data[text_at + text_size - 100:text_at + text_size - 100 + len(MARKER)] = MARKER

        def shortened_with_its_crc_kept(data):
            entry, start, size = updater_copies.records(data)["FOG02.PCK"]
            record = bytes(data[start:start + size])
            data[start + size - 8:start + size - 4] = forge_crc(record[:size - 8], zlib.crc32(record))
            struct.pack_into("<I", data, entry + 4, size - 4)

        fog02 = updater_copies.records(self.exe)["FOG02.PCK"]
        fog02_crc = zlib.crc32(self.exe[fog02[1]:fog02[1] + fog02[2]])
        self.assertEqual(fog02[2], 43)

        text = os.path.join(self.scratch, "notes.txt")
        with open(text, "w") as f:
            f.write("not a program\n")

        def sparse(name, size):
            """A file of size bytes that takes no room on the disk: MZ, then a hole."""
            path = os.path.join(self.scratch, name)
            with open(path, "wb") as f:
                f.write(b"MZ")
                f.truncate(size)
            return path
        too_large = "larger than 536870912 bytes, more than an updater can be"
        cases = [
            (text, "not a Windows program"),
            (sparse("40-GB.exe", 40 << 30), too_large),
            (sparse("a-byte-over.exe", (512 << 20) + 1), too_large),
            (ARGS.other_program, "holds no payload store"),
            (self.copy_with("cut.exe", lambda d: d.__delitem__(slice(len(d) // 2, None))), "truncated"),
            (self.copy_with("damaged.exe", damage_header), "record F00_00_10.PCK changed after the build"),
            (self.copy_with("unchecked.exe", lambda d: d.__setitem__(slice(d.find(MARKER), d.find(MARKER) + 8),
                                                                       b"\0" * 8)),
             "carries no check values of its records"),
            (self.copy_with("twice.exe", table_twice), "carries its check values twice"),
            (self.copy_with("cut-table.exe", table_cut_short), "its check values are cut short"),
            (self.copy_with("shortened.exe", shortened_with_its_crc_kept),
             f"record FOG02.PCK changed after the build (39 bytes, CRC-32 {fog02_crc:08X}; "
             f"as built 43 bytes, CRC-32 {fog02_crc:08X})"),
        ]
        for path, fault in cases:
            for extra in ([], ["--extract", os.path.join(self.scratch, "never")]):
                with self.subTest(file=path, extra=extra):
                    shutil.rmtree(os.path.join(self.scratch, "never"), ignore_errors=True)  # left by a failure
                    run = pcktool(path, *extra)
                    self.assertEqual(run.returncode, 1)
                    lines = run.stderr.splitlines()
                    self.assertEqual(len(lines), 1, run.stderr)
                    self.assertTrue(lines[0].startswith(f"pcktool: {path}: "), lines[0])
                    self.assertIn(fault, lines[0])
                    self.assertFalse(os.path.exists(os.path.join(self.scratch, "never")))

    def test_a_record_holding_the_markers_bytes_is_no_second_table(self):
        data = bytearray(self.exe)
        _, at, size = updater_copies.records(data)["FOG02.PCK"]
        literals = MARKER + b"the gate of fog, once more"[:size - 8 - 4 - len(MARKER)]
        stream = b"".join(b"\xff" + literals[i:i + 8] for i in range(0, len(literals), 8))
        self.rebuilt(data, "FOG02.PCK", data[at:at + 8] + stream)
        path = os.path.join(self.scratch, "marker-in-record.exe")
        with open(path, "wb") as f:
            f.write(data)
        run = pcktool(path)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stdout, rf"\nFOG02\.PCK +packed +35 .* unpacked +{len(literals)} +sound, as built\n")

    def test_a_stamp_time_before_1970_is_named_in_every_form(self):
        data = bytearray(self.exe)
        _, at, size = updater_copies.records(data)["FOG02.PCK"]
        self.rebuilt(data, "FOG02.PCK", data[at:at + 4] + struct.pack("<i", -100) + data[at + 8:at + size])
        path = os.path.join(self.scratch, "stamp-1969.exe")
        with open(path, "wb") as f:
            f.write(data)
        fault = ("record FOG02.PCK: StampTime -100 (1969-12-31 23:58:20 UTC) lies before 1970-01-01 00:00:00 UTC, "
                 "which the update cannot give a file")
        listed = pcktool(path)
        self.assertEqual((listed.returncode, listed.stderr), (1, f"pcktool: {path}: {fault}\n"))
        never = os.path.join(self.scratch, "never")
        extracted = pcktool(path, "--extract", never)
        self.assertEqual((extracted.returncode, extracted.stderr), (1, f"pcktool: {path}: {fault}; nothing written\n"))
        self.assertFalse(os.path.exists(never))
        compared = pcktool(path, "--against", ARGS.release)
        self.assertEqual(compared.returncode, 1)
        self.assertIn(f"fog02.CRX: {fault}\n", compared.stdout)

    def test_a_pe_checksum_that_is_not_the_files_is_named_in_every_form(self):
        text_at, _ = updater_copies.section_data(self.exe, b".text")

        def code_byte_changed(data):
            data[text_at + 16] ^= 0x01

        # (case, change, whether the checksum is named)
        cases = [
            ("as built", lambda data: None, False),
            ("0 in an unsigned file, which claims none", updater_copies.set_checksum(0), False),
            ("0xDEADBEEF", updater_copies.set_checksum(0xDEADBEEF), True),
            ("a byte of the program's code changed, which no record covers", code_byte_changed, True),
        ]
        never = os.path.join(self.scratch, "never")
        for case, change, named in cases:
            with self.subTest(case):
                path = self.copy_with("checksum.exe", change)
                with open(path, "rb") as f:
                    pe = pefile.PE(data=f.read(), fast_load=True)
                fault = (f"its PE checksum is 0x{pe.OPTIONAL_HEADER.CheckSum:08X}, "
                         f"not the file's 0x{pe.generate_checksum():08X}")
                listed = pcktool(path)
                self.assertEqual((listed.returncode, listed.stderr), (1, f"pcktool: {path}: {fault}\n") if named else
                                 (0, ""))
                compared = pcktool(path, "--against", ARGS.release)
                self.assertEqual((compared.returncode, compared.stderr),
                                 (1, f"pcktool: {path}: {fault}\n") if named else (0, ""))
                extracted = pcktool(path, "--extract", never)
                if named:
                    self.assertEqual((extracted.returncode, extracted.stderr),
                                     (1, f"pcktool: {path}: {fault}; nothing written\n"))
                    self.assertFalse(os.path.exists(never))
                else:
                    self.assertEqual(extracted.returncode, 0, extracted.stderr)
                    shutil.rmtree(never)

    def test_each_fault_is_named(self):
        def three_faults(data):
            for change in ("first-mes-literal", "last-record-renamed"):
                updater_copies.CHANGES[change][0](data)
        path = self.copy_with("three-faults.exe", three_faults)
        never = os.path.join(self.scratch, "never")
        for extra, end in (([], ""), (["--extract", never], "; nothing written")):
            with self.subTest(extra=extra):
                run = pcktool(path, *extra)
                self.assertEqual(run.returncode, 1)
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 3, run.stderr)
                self.assertTrue(lines[0].startswith(f"pcktool: {path}: record F00_00_10.PCK changed after the build ("),
                                lines[0])
                self.assertTrue(lines[0].endswith(end), lines[0])
                self.assertEqual(lines[1:], [f"pcktool: {path}: carries no record FOG02.PCK, which the plan names{end}",
                                             f"pcktool: {path}: record FOG03.PCK is not in the update plan{end}"])
                self.assertFalse(os.path.exists(never))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("pcktool", "updater", "records", "release", "other-program"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
