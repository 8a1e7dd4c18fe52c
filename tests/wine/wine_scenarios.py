#!/usr/bin/env python3
"""Runs the Windows updater for real under Wine, one scenario at a time.

    wine_scenarios.py list
    wine_scenarios.py base --work DIR
    wine_scenarios.py run NAME --work DIR --program EXE --program-no-fog02 EXE
                          --watcher EXE --release DIR --fixtures DIR [--screens DIR] [--run-folder DIR]
    wine_scenarios.py demo --work DIR --program EXE --watcher EXE --release DIR [--screens DIR] [--show]
    wine_scenarios.py exec [ARG] --work DIR --program EXE [--locale LOCALE]

"exec" runs a test program (no message boxes) in a fresh prefix, under the
locale given (ja_JP.UTF-8 by default), with a scratch folder and ARG as its
arguments; its exit status tells whether it passed.

"base" makes the 32-bit Wine prefix that every scenario copies (wineboot is
slow, a copy is not). "run" lays out a fresh prefix and installation, imports
the scenario's registry fixture, runs the program through box_watcher.exe on a
private Xvfb display, photographs every message box, and checks the boxes
(caption and text bytes in CP932, buttons, icon), what was written and the
exit status. Exit status 0: passed, 1: failed, 77: skipped (reason printed).
"demo" is the sample run of scripts/run-on-wine.sh.
"""

import argparse
import hashlib
import os
import pwd
import re
import shutil
import subprocess
import stat
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable, List, Optional

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import message_texts  # noqa: E402
import updater_copies  # noqa: E402
from update_plan import PlanRow, read_plan  # noqa: E402

SKIP = 77
# The boxes' texts, from the table the native tests read too. CANNOT_WRITE
# takes the path it names with format().
TEXTS = message_texts.Texts()
CAPTION = TEXTS["caption"]
NOT_INSTALLED = TEXTS["not-installed"]
NOT_FOUND = TEXTS["not-found"]
QUESTION = TEXTS["question"]
FINISHED = TEXTS["finished"]
CANNOT_WRITE = TEXTS["cannot-write"].replace("{", "{{").replace("}", "}}").replace("%s", "{}")
DISK_FULL = TEXTS["disk-full"]
NO_RESOURCE = TEXTS["payload-missing"]

TEST_USER = "quarendale-test"
OLD_TIME = 1104537600  # 2005-01-01 00:00:00 UTC: the old installation's files
OLD_EXE = b"MZ quarendale 1.00\r\n" + bytes(range(256)) * 16
LAST_FILE = "fog02.CRX"  # the plan's last row
PAGE = 4096
SCREEN = (1600, 1200)
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "registry")
# Install folders at the limits: with 223 bytes the plan's longest path,
# stat_bt_mom1.CRX's, has 259; with 244 the executable's path has 259.
FOLDER_223 = "C:\\" + "q" * 110 + "\\" + "q" * 109
FOLDER_244 = "C:\\" + "q" * 120 + "\\" + "q" * 120
JAPANESE_FOLDER = "C:\\ゲーム\\クアレンデール"


@dataclass
class Box:
    caption: str
    text: str
    buttons: str = "OK"
    icon: str = "none"
    default: str = "OK"

    def describe(self):
        return f"{self.caption!r}: {self.text!r} [{self.buttons}; icon {self.icon}; default {self.default}]"


QUESTION_BOX = Box(CAPTION, QUESTION, "OK,CANCEL", "question")


def message(text, caption=CAPTION):
    return Box(caption, text)


class Failure(Exception):
    pass


class Skipped(Exception):
    pass


# --- the release the program carries ---------------------------------------

@dataclass
class ReleaseFile:
    name: str
    folder: str  # relative to the install folder, "" for the folder itself
    source: str  # path of the file in the release folder
    size: int
    stamp: int   # its modification time: the StampTime of its record

    @property
    def target(self):
        return os.path.join(self.folder, self.name) if self.folder else self.name


def stamp_of(st):
    """A file's time as the program gives it: the second, rounded down."""
    return st.st_mtime_ns // 1_000_000_000


PLAN: List[PlanRow] = []  # the plan's rows in its order, from `pcktool plan`


def load_plan(pcktool):
    """The update plan as the tools carry it."""
    if not pcktool:
        raise Failure("give --pcktool, whose `pcktool plan` lists the update plan")
    PLAN[:] = read_plan(pcktool)


def plan_target(name):
    """Where the update writes the plan's file name, below the install folder."""
    row = next(r for r in PLAN if r.name == name)
    return os.path.join(row.folder, name) if row.folder else name


def plan_folders():
    """Every folder the update creates, each level of each group's folder."""
    folders = set()
    for row in PLAN:
        parts = row.folder.split("/") if row.folder else []
        folders.update("/".join(parts[:i + 1]) for i in range(len(parts)))
    return sorted(folders)


def read_release(folder) -> List[ReleaseFile]:
    """The release files under the names the update writes them by, found in
    the folder in any letter case, as the build finds them."""
    present = {entry.lower(): entry for entry in os.listdir(folder)}
    files = []
    for row in sorted(PLAN, key=lambda row: row.name):
        if row.name.lower() not in present:
            raise Failure(f"the release folder {folder} has no {row.name}, in any letter case")
        path = os.path.join(folder, present[row.name.lower()])
        st = os.stat(path)
        files.append(ReleaseFile(row.name, row.folder, path, st.st_size, stamp_of(st)))
    return files


# --- one run's surroundings ------------------------------------------------

@dataclass
class Context:
    name: str
    work: str            # this scenario's folder
    prefix: str
    release: List[ReleaseFile]
    install: str = ""    # the installation's Linux path
    drive_d: str = ""    # what D: maps to, if anything
    user: Optional[str] = None   # the unprivileged user Wine runs as, if any
    home: str = ""
    mounted: Optional[str] = None  # the small disk, to unmount afterwards
    snapshot: dict = field(default_factory=dict)  # the installation before the run
    display: str = ""
    results: list = field(default_factory=list)   # (passed, what) per check

    @property
    def drive_c(self):
        return os.path.join(self.prefix, "drive_c")

    def check(self, ok, what):
        self.results.append((bool(ok), what))
        print(("  ok    " if ok else "  FAIL  ") + what)
        return ok


def run(cmd, env=None, user=None, check=True, timeout=300, **kw):
    if user:
        cmd = ["runuser", "-u", user, "--", "env"] + [f"{k}={v}" for k, v in env.items()] + cmd
        env = None
    result = subprocess.run(cmd, env=env, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(cmd)} failed ({result.returncode}): {result.stdout.decode(errors='replace')[-2000:]}")
    return result


def wine_env(prefix, display, home):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "WAYLAND", "LC_"))}
    env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all", LC_ALL="ja_JP.UTF-8", LANG="ja_JP.UTF-8",
               DISPLAY=display, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    return env


class Display:
    """A private Xvfb server; its number is chosen by Xvfb itself."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                      "-nolisten", "tcp", "-ac"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.proc.kill()
            raise Failure("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def require_tools():
    for tool in ("wine", "wineserver", "Xvfb", "import"):
        if not shutil.which(tool):
            raise Skipped(f"{tool} is not installed (scripts/install-deps.sh installs it)")
    locales = subprocess.run(["locale", "-a"], stdout=subprocess.PIPE, text=True).stdout.lower().split()
    if "ja_jp.utf8" not in locales:
        raise Skipped("the locale ja_JP.UTF-8 is missing (scripts/install-deps.sh generates it)")


# --- the base prefix -------------------------------------------------------

BASE_REG = """REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]
"Managed"="N"
"Decorated"="N"
"""


def make_base(work):
    require_tools()
    base = os.path.join(work, "base-prefix")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    started = time.time()
    with Display() as display:
        env = wine_env(base, display.name, home)
        run(["wineboot", "-i"], env=env)
        # Wine draws the boxes' title bars itself (no window manager on Xvfb),
        # with Marlett for the close box.
        reg = os.path.join(work, "base-settings.reg")
        with open(reg, "w") as f:
            f.write(BASE_REG)
        run(["wine", "regedit", reg], env=env)
        stop_wine(env)
    marlett = "/usr/share/wine/fonts/marlett.ttf"
    if os.path.exists(marlett):
        shutil.copy(marlett, os.path.join(base, "drive_c", "windows", "Fonts"))
    with open(os.path.join(base, ".quarendale-base"), "w") as f:
        f.write("ready\n")
    print(f"base prefix {base} made in {time.time() - started:.1f} s")


def copy_prefix(base, prefix, user):
    """Copies the base prefix. The files below drive_c are hard-linked: Wine
    only reads them. The top-level files (the registry, which wineserver
    replaces, and the timestamps) are copied; a record of the base's running
    wineserver, where Wine keeps one, is left behind."""
    if not os.path.exists(os.path.join(base, ".quarendale-base")):
        raise Failure(f"no base prefix in {base}: run the wine.base-prefix test (or 'base') first")
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    for name in os.listdir(base):
        source, target = os.path.join(base, name), os.path.join(prefix, name)
        if os.path.isdir(source) and not os.path.islink(source):
            if run(["cp", "-al", source, target], check=False).returncode != 0:
                shutil.rmtree(target, ignore_errors=True)
                run(["cp", "-a", source, target])  # another file system
        elif name != "wineserver":
            shutil.copy2(source, target, follow_symlinks=False)
    if user:
        # Wine wants the prefix to belong to whoever runs it. The shared files
        # below drive_c stay root's, readable by the user.
        entry = pwd.getpwnam(user)
        for root, dirs, files in os.walk(prefix):
            os.chown(root, entry.pw_uid, entry.pw_gid)
        for name in os.listdir(prefix):
            os.chown(os.path.join(prefix, name), entry.pw_uid, entry.pw_gid, follow_symlinks=False)


def stop_wine(env, user=None):
    """Stops the prefix's wineserver and removes the socket folder that this
    Wine records in the prefix, if it does; Wine makes a new one on demand."""
    run(["wineserver", "-k"], env=env, user=user, check=False)
    run(["wineserver", "-w"], env=env, user=user, check=False)
    try:
        with open(os.path.join(env["WINEPREFIX"], "wineserver")) as f:
            name = f.read().strip()
    except OSError:
        return
    if re.fullmatch(r"wine-[A-Za-z0-9]{6}", name):
        shutil.rmtree(os.path.join("/tmp", name), ignore_errors=True)


def ensure_test_user():
    try:
        pwd.getpwnam(TEST_USER)
    except KeyError:
        if not shutil.which("useradd"):
            raise Skipped("no useradd to create the unprivileged user " + TEST_USER)
        run(["useradd", "-m", "-s", "/usr/sbin/nologin", TEST_USER])
    return TEST_USER


# --- looking at the installation ------------------------------------------

def tree(root):
    """Every path under root with its kind, size, times and content hash."""
    result = {}
    if not os.path.isdir(root):
        return result
    for base, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if os.path.isdir(path):
                result[rel] = ("dir", 0, st.st_mtime_ns, "")
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                result[rel] = ("file", st.st_size, st.st_mtime_ns, digest)
    return result


def check_untouched(ctx):
    after = tree(ctx.install)
    changed = sorted(p for p in set(after) | set(ctx.snapshot) if after.get(p) != ctx.snapshot.get(p))
    ctx.check(not changed, "the installation is untouched" + (f" (changed: {changed[:5]})" if changed else ""))


def check_written(ctx, files, what):
    """Each file has the release's bytes and both times at its stamp, whole seconds."""
    bad = []
    for rf in files:
        path = os.path.join(ctx.install, rf.target)
        try:
            st = os.stat(path)  # before reading: a read may move the access time
        except FileNotFoundError:
            bad.append(f"{rf.target} missing")
            continue
        expected_ns = rf.stamp * 1_000_000_000
        if st.st_mtime_ns != expected_ns or st.st_atime_ns != expected_ns:
            bad.append(f"{rf.target} times {st.st_atime_ns / 1e9:.3f}/{st.st_mtime_ns / 1e9:.3f}, want {rf.stamp}")
        with open(path, "rb") as f, open(rf.source, "rb") as g:
            if f.read() != g.read():
                bad.append(f"{rf.target} bytes differ from the release")
    ctx.check(not bad, f"{what}: bytes equal to the release, last-write and last-access at the stamp"
              + (f" ({len(bad)} wrong: {bad[:4]})" if bad else ""))


def check_folders(ctx):
    folders = plan_folders()
    missing = [f for f in folders if not os.path.isdir(os.path.join(ctx.install, f))]
    ctx.check(not missing, f"the folders {', '.join(f.replace('/', chr(92)) for f in folders)} exist"
              + (f" (missing {missing})" if missing else ""))


def check_nothing_else(ctx, allowed):
    """No path besides the plan's and the ones laid out beforehand."""
    expected = set(ctx.snapshot) | {rf.target for rf in ctx.release} | set(plan_folders())
    extra = sorted(set(tree(ctx.install)) - expected - set(allowed))
    ctx.check(not extra, "nothing else is written" + (f" (extra: {extra[:5]})" if extra else ""))


def check_full_update(ctx):
    check_written(ctx, ctx.release, "all 93 files")
    check_folders(ctx)
    check_nothing_else(ctx, [])


def check_all_but_last(ctx, last_state):
    written = [rf for rf in ctx.release if rf.name != LAST_FILE]
    check_written(ctx, written, "the 92 files before fog02.CRX")
    check_folders(ctx)
    path = os.path.join(ctx.install, plan_target(LAST_FILE))
    last = next(rf for rf in ctx.release if rf.name == LAST_FILE)
    if last_state == "absent":
        ctx.check(not os.path.lexists(path), "fog02.CRX is not created")
    else:
        exists = os.path.isfile(path)
        st = os.stat(path) if exists else None
        ctx.check(exists and st.st_size < last.size and stamp_of(st) != last.stamp,
                  "fog02.CRX is left short and unstamped" +
                  (f" ({st.st_size} of {last.size} bytes, mtime {stamp_of(st)})" if exists else " (missing)"))
    check_nothing_else(ctx, [])


def check_exe_only(ctx):
    exe = [rf for rf in ctx.release if rf.name == "quarendale.exe"]
    check_written(ctx, exe, "quarendale.exe")
    before = {p: v for p, v in ctx.snapshot.items() if p != "quarendale.exe"}
    after = {p: v for p, v in tree(ctx.install).items() if p != "quarendale.exe"}
    ctx.check(before == after, "nothing but quarendale.exe is written; AdvData is still the old file")


# --- laying out installations ----------------------------------------------

def write_file(path, data, when=OLD_TIME):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (when, when))


def lay_old(ctx):
    write_file(os.path.join(ctx.install, "quarendale.exe"), OLD_EXE)


def lay_without_exe(ctx):
    write_file(os.path.join(ctx.install, "readme.txt"), b"quarendale 1.00\r\n")


def lay_exe_folder(ctx):
    os.makedirs(os.path.join(ctx.install, "quarendale.exe"))
    write_file(os.path.join(ctx.install, "quarendale.exe", "inside.txt"), b"a folder, not the program\r\n")


def lay_advdata_file(ctx):
    lay_old(ctx)
    write_file(os.path.join(ctx.install, "AdvData"), b"a file where the data folder should be\r\n")


def lay_every_file_longer(ctx):
    """An installation with every folder and every file already there, each
    longer than its new version, so that a kept tail would show."""
    lay_old(ctx)
    for rf in ctx.release:
        if rf.folder:
            write_file(os.path.join(ctx.install, rf.target), b"\x1a\r\nold " * (rf.size // 7 + 64))


def lay_read_only_exe(ctx):
    lay_old(ctx)
    os.chmod(os.path.join(ctx.install, "quarendale.exe"), 0o444)


# --- drives and users ------------------------------------------------------

def map_drive_d(ctx, target):
    link = os.path.join(ctx.prefix, "dosdevices", "d:")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(target, link)
    ctx.drive_d = target


def prepare_plain_d(ctx):
    root = os.path.join(ctx.work, "drive-d")
    os.makedirs(root)
    map_drive_d(ctx, root)


def fill_limit(ctx):
    """A tmpfs size that holds every file of the plan but the last, whole pages each."""
    pages = sum(-(-rf.size // PAGE) for rf in ctx.release if rf.name != LAST_FILE)
    return pages * PAGE


def prepare_small_disk(ctx):
    if os.geteuid() != 0:
        raise Skipped("mounting a tmpfs for the full disk needs root")
    mount_point = os.path.join(ctx.work, "small-disk")
    os.makedirs(mount_point)
    size = fill_limit(ctx)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", mount_point],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise Skipped(f"cannot mount a tmpfs here ({result.stdout.strip()}): the full disk is not tried")
    ctx.mounted = mount_point
    map_drive_d(ctx, mount_point)
    print(f"  a {size}-byte tmpfs on D: holds everything but {LAST_FILE}")


# --- scenarios -------------------------------------------------------------

def registry_data_dir(path):
    """The DataDir string of a REGEDIT4 file, unescaped; None when it has none."""
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith('"DataDir"="') and line.endswith('"'):
                return line[len('"DataDir"="'):-1].replace("\\\\", "\\")
    return None


def linux_folder(ctx, folder):
    """Where a folder on C: or D: lies in this prefix, trailing backslashes dropped."""
    root = {"C": ctx.drive_c, "D": ctx.drive_d}[folder[0].upper()]
    rest = folder[2:].strip("\\")
    return os.path.join(root, *rest.split("\\")) if rest else root


@dataclass
class Scenario:
    name: str
    registry: Optional[str]            # fixture in tests/fixtures/registry
    lay_out: Callable                  # makes the installation before the run
    boxes: List[Box]                   # what the run must show, in order
    check: Callable                    # what must be on disk afterwards
    answer: str = "ok"                 # to the question
    drive: Optional[Callable] = None   # maps D: before the layout
    program: str = "main"              # or "no-fog02": the store lacks FOG02.PCK
    unprivileged: bool = False         # run Wine as an ordinary user
    second_run: Optional[Callable] = None  # changes the installation, then runs again
    data_dir: Optional[str] = None     # instead of a fixture: this DataDir, written in CP932
    arguments: List[str] = field(default_factory=list)  # the program's command line
    hold: List[str] = field(default_factory=list)  # the plan's files held open by another program (the first run's)
    hide: List[str] = field(default_factory=list)  # the plan's files given the hidden attribute beforehand
    first_boxes: Optional[List[Box]] = None   # with second_run: what the first run must show
    first_check: Optional[Callable] = None    # with second_run: what is on disk after the first run
    change: Optional[str] = None       # run a copy of the program changed so (updater_copies.CHANGES)

    @property
    def folder(self):
        """The installation's folder: the fixture's DataDir where it names one
        that can exist, else C:\\quarendale, where the game lies untouched."""
        data_dir = self.data_dir or registry_data_dir(registry_file(self.registry))
        if not data_dir or len(data_dir) >= 260:
            return "C:\\quarendale"
        return data_dir


def spoil_installation(ctx):
    """Before the second run: old times on every file, one file longer, one gone."""
    for rf in ctx.release:
        os.utime(os.path.join(ctx.install, rf.target), (OLD_TIME, OLD_TIME))
    write_file(os.path.join(ctx.install, plan_target("main.mes")), b"stale " * 40000)
    os.unlink(os.path.join(ctx.install, plan_target("fog01.CRX")))


# --- a player's machine: held files, hidden files, damaged records, paths ----

HELD_MES = "f02_09_60.mes"  # row 36 of the plan
LONG_JAPANESE_FOLDER = "C:\\" + "\\".join(["ソフトウェア表示"] + ["クアレンデール表"] * 6)


def windows_path(scenario, target):
    return scenario.folder.rstrip("\\") + "\\" + target.replace("/", "\\")


def plan_order(ctx):
    """The release files in the order the plan writes them."""
    by_name = {rf.name: rf for rf in ctx.release}
    return [by_name[row.name] for row in PLAN]


def check_up_to(ctx, name):
    """The plan's files before name are written; name and every later one are
    as they were."""
    order = plan_order(ctx)
    index = next(i for i, rf in enumerate(order) if rf.name == name)
    check_written(ctx, order[:index], f"the {index} files before {name}")
    after = tree(ctx.install)
    later = {rf.target for rf in order[index:]}
    changed = sorted(p for p in later if after.get(p) != ctx.snapshot.get(p))
    ctx.check(not changed, f"{name} and the {len(later) - 1} files after it are as they were"
              + (f" (changed: {changed[:5]})" if changed else ""))
    check_nothing_else(ctx, [])


def check_hidden_kept(ctx):
    check_full_update(ctx)
    with open(os.path.join(ctx.work, "boxes.log"), encoding="ascii", errors="replace") as f:
        lines = [line.split() for line in f if line.startswith("attributes ")]
    ctx.check(len(lines) == 2 and all(int(words[1], 16) & 0x2 for words in lines),
              "the hidden files are still hidden: " + "; ".join(" ".join(words[1:]) for words in lines))


def free_space(ctx):
    """Before the second run: the small disk grows so that everything fits."""
    result = subprocess.run(["mount", "-o", f"remount,size={fill_limit(ctx) * 2}", ctx.mounted],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise Failure(f"cannot grow the small disk: {result.stdout.strip()}")


def game_closed(ctx):
    """Before the second run: nothing holds the executable any more."""


def link_install_folder(ctx):
    """C:\\quarendale-link is a symbolic link to C:\\quarendale."""
    os.makedirs(os.path.join(ctx.drive_c, "quarendale"))
    os.symlink("quarendale", os.path.join(ctx.drive_c, "quarendale-link"))


def check_written_through_link(ctx):
    check_full_update(ctx)
    link = os.path.join(ctx.drive_c, "quarendale-link")
    real = os.path.join(ctx.drive_c, "quarendale", "quarendale.exe")
    exe = next(rf for rf in ctx.release if rf.name == "quarendale.exe")
    ctx.check(os.path.islink(link) and os.path.getsize(real) == exe.size,
              "the link is still a link, and the files lie in the folder it names")


SCENARIOS = [
    # name, registry fixture, installation, boxes in order, what is on disk afterwards
    Scenario("no-key", "no-key.reg", lay_old, [message(NOT_INSTALLED)], check_untouched),
    Scenario("no-value", "no-value.reg", lay_old, [message(NOT_INSTALLED)], check_untouched),
    Scenario("empty-value", "empty-value.reg", lay_old, [message(NOT_INSTALLED)], check_untouched),
    Scenario("value-too-long", "value-too-long.reg", lay_old, [message(NOT_INSTALLED)], check_untouched),
    Scenario("executable-missing", "install-folder.reg", lay_without_exe, [message(NOT_FOUND)], check_untouched),
    Scenario("question-cancel", "install-folder.reg", lay_old, [QUESTION_BOX], check_untouched, answer="cancel"),
    Scenario("question-escape", "install-folder.reg", lay_old, [QUESTION_BOX], check_untouched, answer="escape"),
    Scenario("question-close-box", "install-folder.reg", lay_old, [QUESTION_BOX], check_untouched, answer="close"),
    Scenario("full-update", "install-folder.reg", lay_old, [QUESTION_BOX, message(FINISHED)], check_full_update),
    Scenario("over-longer-files", "install-folder.reg", lay_every_file_longer, [QUESTION_BOX, message(FINISHED)],
             check_full_update),
    Scenario("trailing-backslash", "trailing-backslash.reg", lay_old, [QUESTION_BOX, message(FINISHED)],
             check_full_update),
    # The cannot-write message shows the folder as the program composed it.
    Scenario("trailing-backslash-dropped", "trailing-backslash.reg", lay_exe_folder,
             [QUESTION_BOX, message(CANNOT_WRITE.format("C:\\quarendale\\quarendale.exe"))], check_untouched),
    Scenario("two-trailing-backslashes", "two-trailing-backslashes.reg", lay_old,
             [QUESTION_BOX, message(FINISHED)], check_full_update),
    Scenario("two-trailing-backslashes-one-dropped", "two-trailing-backslashes.reg", lay_advdata_file,
             [QUESTION_BOX, message(CANNOT_WRITE.format("C:\\quarendale\\\\AdvData\\MES"))], check_exe_only),
    Scenario("drive-root", "drive-root.reg", lay_old, [QUESTION_BOX, message(FINISHED)], check_full_update,
             drive=prepare_plain_d),
    Scenario("longest-paths", "folder-223-bytes.reg", lay_old, [QUESTION_BOX, message(FINISHED)],
             check_full_update),
    Scenario("cannot-write-259-byte-path", "folder-244-bytes.reg", lay_exe_folder,
             [QUESTION_BOX, message(CANNOT_WRITE.format(FOLDER_244 + "\\quarendale.exe"))], check_untouched),
    Scenario("executable-is-folder", "install-folder.reg", lay_exe_folder,
             [QUESTION_BOX, message(CANNOT_WRITE.format("C:\\quarendale\\quarendale.exe"))], check_untouched),
    Scenario("advdata-is-file", "install-folder.reg", lay_advdata_file,
             [QUESTION_BOX, message(CANNOT_WRITE.format("C:\\quarendale\\AdvData\\MES"))], check_exe_only),
    Scenario("read-only-executable", "install-folder.reg", lay_read_only_exe,
             [QUESTION_BOX, message(CANNOT_WRITE.format("C:\\quarendale\\quarendale.exe"))], check_untouched,
             unprivileged=True),
    Scenario("disk-full", "drive-d-folder.reg", lay_old, [QUESTION_BOX, message(DISK_FULL)],
             lambda ctx: check_all_but_last(ctx, "short"), drive=prepare_small_disk),
    # Every record is checked before the first write: one missing ends the
    # run with its box and nothing written.
    Scenario("missing-payload", "install-folder.reg", lay_old, [QUESTION_BOX, message(NO_RESOURCE, "fog02.PCK")],
             check_untouched, program="no-fog02"),
    Scenario("second-run", "install-folder.reg", lay_old, [QUESTION_BOX, message(FINISHED)], check_full_update,
             second_run=spoil_installation),
    Scenario("command-line-ignored", "install-folder.reg", lay_old, [QUESTION_BOX, message(FINISHED)],
             check_full_update, arguments=["/S", "--uninstall", "C:\\elsewhere"]),
    # A folder named in CP932: its bytes reach the file system and the message unchanged.
    Scenario("japanese-folder", None, lay_old, [QUESTION_BOX, message(FINISHED)], check_full_update,
             data_dir=JAPANESE_FOLDER),
    Scenario("japanese-folder-in-message", None, lay_exe_folder,
             [QUESTION_BOX, message(CANNOT_WRITE.format(JAPANESE_FOLDER + "\\quarendale.exe"))], check_untouched,
             data_dir=JAPANESE_FOLDER),
    # The game still running: Windows holds its file open, sharing only reading.
    Scenario("game-running", "install-folder.reg", lay_old,
             [QUESTION_BOX, message(CANNOT_WRITE.format("C:\\quarendale\\quarendale.exe"))], check_untouched,
             hold=["quarendale.exe"]),
    Scenario("mes-held-open", "install-folder.reg", lay_every_file_longer,
             [QUESTION_BOX, message(CANNOT_WRITE.format("C:\\quarendale\\AdvData\\MES"))],
             lambda ctx: check_up_to(ctx, HELD_MES), hold=[HELD_MES]),
    # Running again once the cause is gone makes every file whole and stamped.
    Scenario("recovery-after-full-disk", "drive-d-folder.reg", lay_old, [QUESTION_BOX, message(FINISHED)],
             check_full_update, drive=prepare_small_disk, second_run=free_space,
             first_boxes=[QUESTION_BOX, message(DISK_FULL)],
             first_check=lambda ctx: check_all_but_last(ctx, "short")),
    Scenario("recovery-after-game-closed", "install-folder.reg", lay_old, [QUESTION_BOX, message(FINISHED)],
             check_full_update, hold=["quarendale.exe"], second_run=game_closed,
             first_boxes=[QUESTION_BOX, message(CANNOT_WRITE.format("C:\\quarendale\\quarendale.exe"))],
             first_check=check_untouched),
    # Hidden files are truncated and stay hidden.
    Scenario("hidden-files", "install-folder.reg", lay_every_file_longer, [QUESTION_BOX, message(FINISHED)],
             check_hidden_kept, hide=["quarendale.exe", "f00_00_10.mes"]),
    # A record cut inside a copy token, its header to match, in a store built
    # again: the check values the build made see it before anything is written.
    Scenario("damaged-record", "install-folder.reg", lay_every_file_longer,
             [QUESTION_BOX, message(NO_RESOURCE, "f02_09_60.PCK")], check_untouched, program="damaged"),
    # The shipped file changed after the build, one byte of a record or a
    # record's resource shortened: the box for that payload, nothing written.
    *[Scenario("changed-" + change, "install-folder.reg", lay_old,
               [QUESTION_BOX, message(NO_RESOURCE, updater_copies.CHANGES[change][1])], check_untouched,
               change=change) for change in updater_copies.CHANGES],
    # A player's own paths.
    Scenario("long-japanese-folder", None, lay_old, [QUESTION_BOX, message(FINISHED)], check_full_update,
             data_dir=LONG_JAPANESE_FOLDER),
    Scenario("long-japanese-folder-in-message", None, lay_exe_folder,
             [QUESTION_BOX, message(CANNOT_WRITE.format(LONG_JAPANESE_FOLDER + "\\quarendale.exe"))],
             check_untouched, data_dir=LONG_JAPANESE_FOLDER),
    Scenario("other-drive", "drive-d-folder.reg", lay_old, [QUESTION_BOX, message(FINISHED)], check_full_update,
             drive=prepare_plain_d),
    Scenario("linked-folder", None, lay_old, [QUESTION_BOX, message(FINISHED)], check_written_through_link,
             drive=link_install_folder, data_dir="C:\\quarendale-link"),
]


# --- running ---------------------------------------------------------------

def parse_log(path):
    boxes, exit_code, notes = [], None, []
    with open(path, "rb") as f:
        for raw in f.read().decode("ascii", "replace").splitlines():
            words = raw.split()
            if not words:
                continue
            if words[0] == "box":
                fields = dict(w.split("=", 1) for w in words[2:] if "=" in w)
                boxes.append(fields)
            elif words[0] == "exit":
                exit_code = int(words[1])
            elif words[0] != "ctl":
                notes.append(raw)
    return boxes, exit_code, notes


def run_program(ctx, program, watcher, answer, screens, run_label, arguments=(), options=()):
    """Runs program through the watcher (with its options before the log);
    returns the boxes, the exit status and the screenshots taken."""
    watch = os.path.join(ctx.drive_c, "watch")
    shutil.rmtree(watch, ignore_errors=True)
    os.makedirs(watch)
    if ctx.user:
        entry = pwd.getpwnam(ctx.user)
        os.chown(watch, entry.pw_uid, entry.pw_gid)
    # Both programs run from C:, which every user of the prefix can reach.
    for exe in (watcher, program):
        shutil.copy(exe, watch)
    log = os.path.join(watch, "boxes.log")
    env = wine_env(ctx.prefix, ctx.display, ctx.home)
    cmd = ["wine", "C:\\watch\\" + os.path.basename(watcher), "--timeout", "90"] + list(options) + [
           "C:\\watch\\boxes.log", answer,
           "C:\\watch\\" + os.path.basename(program)] + list(arguments)
    if ctx.user:
        cmd = ["runuser", "-u", ctx.user, "--", "env"] + [f"{k}={v}" for k, v in env.items()] + cmd
        env = None
    shots = []
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.time() + 120
    number = 1
    while True:
        rect = f"{log}.box{number}.rect"
        if os.path.exists(rect):
            with open(rect) as f:
                left, top, right, bottom = (int(v) for v in f.read().split())  # renamed into place whole
            left, top = max(left, 0), max(top, 0)
            right, bottom = min(right, SCREEN[0]), min(bottom, SCREEN[1])
            png = os.path.join(screens, f"{run_label}box{number}.png")
            os.makedirs(screens, exist_ok=True)
            subprocess.run(["import", "-display", ctx.display, "-window", "root", "-crop",
                            f"{right - left}x{bottom - top}+{left}+{top}", "+repage", png],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shots.append(png)
            open(f"{log}.box{number}.shot", "w").close()
            number += 1
            continue
        if proc.poll() is not None:
            break
        if time.time() > deadline:
            proc.kill()
            raise Failure("the run did not end within 120 s")
        time.sleep(0.05)
    output = proc.stdout.read().decode(errors="replace")
    if not os.path.exists(log):
        raise Failure(f"box_watcher wrote no log (status {proc.returncode}): {output[-1500:]}")
    shutil.copy(log, os.path.join(ctx.work, f"{run_label}boxes.log"))
    boxes, exit_code, notes = parse_log(log)
    for note in notes:
        print("  watcher: " + note)
    return boxes, exit_code, shots


def check_boxes(ctx, seen, expected, label):
    for i in range(max(len(seen), len(expected))):
        want = expected[i] if i < len(expected) else None
        got = seen[i] if i < len(seen) else None
        if got is None:
            ctx.check(False, f"{label}box {i + 1}: {want.describe()} was not shown")
            continue
        caption = bytes.fromhex(got.get("caption", ""))
        text = bytes.fromhex(got.get("text", ""))
        shown = (f"{caption.decode('cp932', 'replace')!r}: {text.decode('cp932', 'replace')!r} "
                 f"[{got.get('buttons')}; icon {got.get('icon')}; default {got.get('default')}]")
        if want is None:
            ctx.check(False, f"{label}box {i + 1}: unexpected {shown}")
            continue
        same = (caption == want.caption.encode("cp932") and text == want.text.encode("cp932")
                and got.get("buttons") == want.buttons and got.get("icon") == want.icon
                and got.get("default") == want.default)
        ctx.check(same, f"{label}box {i + 1}: {shown}" + ("" if same else f", want {want.describe()}"))


def registry_text(data_dir):
    """A REGEDIT4 file that sets DataDir; Wine's regedit reads it in the ANSI code page."""
    escaped = data_dir.replace("\\", "\\\\")
    return f'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\TAMBRIC\\quarendale]\r\n"DataDir"="{escaped}"\r\n'


def registry_file(name):
    source = os.path.join(FIXTURES, name)
    if not os.path.exists(source):
        raise Failure(f"missing registry fixture {source}")
    return source


def reachable_by_others(path):
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def check_texts(scenario):
    """Fails, naming each, on a fault of the table of expected texts and on an
    entry it lacks that the scenario's boxes need, before anything runs."""
    wanted = [s for box in scenario.boxes + (scenario.first_boxes or []) for s in (box.caption, box.text)]
    problems = TEXTS.faults + TEXTS.missing_in(wanted)
    if problems:
        raise Failure("\n  ".join(problems))


def run_scenario(scenario, args):
    require_tools()
    release = read_release(args.release)
    work = args.run_folder or os.path.join(args.work, "runs", scenario.name)
    if scenario.unprivileged and os.geteuid() == 0 and not reachable_by_others(args.work):
        # The build tree is closed to other users: the user's prefix goes to /tmp.
        work = os.path.join(tempfile.gettempdir(), f"quarendale-wine-{os.getpid()}", scenario.name)
        print(f"  {args.work} is closed to other users: working in {work}")
    if os.path.ismount(os.path.join(work, "small-disk")):
        subprocess.run(["umount", os.path.join(work, "small-disk")])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    ctx = Context(scenario.name, work, os.path.join(work, "prefix"), release)
    ctx.home = os.path.join(work, "home")
    os.makedirs(ctx.home)
    screens = os.path.join(args.screens or os.path.join(args.work, "screens"), scenario.name)
    shutil.rmtree(screens, ignore_errors=True)
    program = {"main": args.program, "no-fog02": args.program_no_fog02,
               "damaged": os.environ.get("QUARENDALE_WINE_DAMAGED")}[scenario.program]
    if not program or not os.path.exists(program):
        raise Skipped(f"the program for this scenario ({scenario.program}) is not built")
    if scenario.change:
        changed = os.path.join(work, "changed-" + os.path.basename(program))
        updater_copies.write_changed(scenario.change, program, changed)
        program = changed

    if scenario.unprivileged:
        ctx.user = ensure_test_user() if os.geteuid() == 0 else None
        if ctx.user:
            entry = pwd.getpwnam(ctx.user)
            os.chown(work, entry.pw_uid, entry.pw_gid)
            os.chown(ctx.home, entry.pw_uid, entry.pw_gid)
    copy_prefix(os.path.join(args.work, "base-prefix"), ctx.prefix, ctx.user)
    try:
        if scenario.drive:
            scenario.drive(ctx)
        ctx.install = linux_folder(ctx, scenario.folder)
        os.makedirs(ctx.install, exist_ok=True)
        scenario.lay_out(ctx)
        if ctx.user:
            # The user's own installation: only the read-only bit keeps it out.
            entry = pwd.getpwnam(ctx.user)
            for root, dirs, files in os.walk(ctx.install):
                for path in [root] + [os.path.join(root, f) for f in files]:
                    os.chown(path, entry.pw_uid, entry.pw_gid)
        ctx.snapshot = tree(ctx.install)
        with Display() as display:
            ctx.display = display.name
            env = wine_env(ctx.prefix, ctx.display, ctx.home)
            try:
                if scenario.data_dir:
                    reg = os.path.join(ctx.work, "data-dir.reg")
                    with open(reg, "wb") as f:
                        f.write(registry_text(scenario.data_dir).encode("cp932"))
                else:
                    reg = shutil.copy(registry_file(scenario.registry), ctx.work)
                run(["wine", "regedit", reg], env=env, user=ctx.user)
                runs = [("", scenario.answer)]
                if scenario.second_run:
                    runs = [("first-", "ok"), ("second-", "ok")]
                for label, answer in runs:
                    if label == "second-":
                        scenario.second_run(ctx)
                    first = label == "first-"
                    options = []
                    for name in scenario.hold if label != "second-" else []:
                        options += ["--hold", windows_path(scenario, plan_target(name))]
                    for name in scenario.hide if label != "second-" else []:
                        options += ["--hide", windows_path(scenario, plan_target(name))]
                    boxes, exit_code, shots = run_program(ctx, program, args.watcher, answer, screens, label,
                                                            scenario.arguments, options)
                    wanted = scenario.first_boxes if first and scenario.first_boxes is not None else scenario.boxes
                    check_boxes(ctx, boxes, wanted, label.replace("-", " run, "))
                    ctx.check(exit_code == 0, f"{label.replace('-', ' run, ')}exit status {exit_code}")
                    (scenario.first_check if first and scenario.first_check else scenario.check)(ctx)
            finally:
                stop_wine(env, ctx.user)
    finally:
        if ctx.mounted:
            subprocess.run(["umount", ctx.mounted])
    failed = [what for ok, what in ctx.results if not ok]
    if failed:
        print(f"{scenario.name}: FAILED ({len(failed)} of {len(ctx.results)} checks); kept {work}")
        return 1
    print(f"{scenario.name}: passed ({len(ctx.results)} checks); screenshots in {screens}")
    shutil.rmtree(ctx.prefix if work.startswith(args.work + os.sep) else work, ignore_errors=True)
    return 0


def run_exec(args):
    """Runs a test program in a fresh prefix, C:\\scratch and the extra
    arguments as its arguments."""
    require_tools()
    name = os.path.splitext(os.path.basename(args.program))[0] + "-" + args.locale.split(".")[0]
    work = os.path.join(args.work, "runs", "exec-" + name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    home = os.path.join(work, "home")
    os.makedirs(home)
    prefix = os.path.join(work, "prefix")
    copy_prefix(os.path.join(args.work, "base-prefix"), prefix, None)
    shutil.copy(args.program, os.path.join(prefix, "drive_c"))
    with Display() as display:
        env = wine_env(prefix, display.name, home)
        env.update(LC_ALL=args.locale, LANG=args.locale)
        try:
            extra = [args.scenario] if args.scenario else []
            result = run(["wine", "C:\\" + os.path.basename(args.program), "C:\\scratch"] + extra,
                         env=env, check=False)
        finally:
            stop_wine(env)
    print(result.stdout.decode(errors="replace"))
    if result.returncode != 0:
        print(f"{name}: FAILED (status {result.returncode}); kept {work}")
        return 1
    print(f"{name}: passed")
    shutil.rmtree(work, ignore_errors=True)
    return 0


def run_demo(args):
    """The sample run: an older installation, OK to every box (or, with
    --show, the boxes on the person's own display), then what was shown and
    what was written."""
    require_tools()
    release = read_release(args.release)
    work = args.work
    os.makedirs(work, exist_ok=True)
    if not os.path.exists(os.path.join(work, "base-prefix", ".quarendale-base")):
        print("Making a 32-bit Wine prefix (once, about 20 s) ...", flush=True)
        make_base(work)
    shutil.rmtree(os.path.join(work, "run"), ignore_errors=True)
    os.makedirs(os.path.join(work, "run"))
    ctx = Context("demo", os.path.join(work, "run"), os.path.join(work, "run", "prefix"), release)
    ctx.home = os.path.join(work, "home")
    os.makedirs(ctx.home, exist_ok=True)
    copy_prefix(os.path.join(work, "base-prefix"), ctx.prefix, None)
    ctx.install = os.path.join(ctx.drive_c, "quarendale")
    lay_old(ctx)
    ctx.snapshot = tree(ctx.install)
    reg = os.path.join(ctx.work, "install-folder.reg")
    with open(reg, "w") as f:
        f.write(registry_text("C:\\quarendale"))
    screens = args.screens or os.path.join(work, "screens")
    shutil.rmtree(screens, ignore_errors=True)
    print(f"Installation: C:\\quarendale (here {ctx.install}), holding an older quarendale.exe "
          f"of {len(OLD_EXE)} bytes")
    shots, boxes, exit_code = [], [], None
    if args.show and os.environ.get("DISPLAY"):
        env = wine_env(ctx.prefix, os.environ["DISPLAY"], ctx.home)
        run(["wine", "regedit", reg], env=env)
        print("Running the updater under Wine on your display: answer its boxes yourself ...", flush=True)
        exit_code = subprocess.run(["wine", args.program], env=env).returncode
        stop_wine(env)
    else:
        with Display() as display:
            ctx.display = display.name
            env = wine_env(ctx.prefix, ctx.display, ctx.home)
            run(["wine", "regedit", reg], env=env)
            print("Running the updater under Wine, answering OK ...", flush=True)
            boxes, exit_code, shots = run_program(ctx, args.program, args.watcher, "ok", screens, "")
            stop_wine(env)
    print()
    for i, box in enumerate(boxes, 1):
        caption = bytes.fromhex(box.get("caption", "")).decode("cp932", "replace")
        text = bytes.fromhex(box.get("text", "")).decode("cp932", "replace")
        print(f"--- message box {i}: title \"{caption}\", buttons {box.get('buttons')}, "
              f"icon {box.get('icon')}; pressed {box.get('answer').upper()}")
        for line in text.split("\n"):
            print("    " + line)
    print(f"--- exit status {exit_code}")
    print()
    print(f"--- the updated installation, C:\\quarendale ({ctx.install}) ---")
    for rf in plan_order(ctx):
        path = os.path.join(ctx.install, rf.target)
        if os.path.exists(path):
            st = os.stat(path)
            print(f"{st.st_size:10d}  {time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(stamp_of(st)))} UTC  "
                  f"{rf.target.replace('/', chr(92))}")
    print()
    check_full_update(ctx)
    if shots:
        print("Screenshots: " + " ".join(shots))
    return 0 if all(ok for ok, _ in ctx.results) and exit_code == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["list", "base", "run", "demo", "exec"])
    parser.add_argument("scenario", nargs="?")
    parser.add_argument("--work")
    parser.add_argument("--program")
    parser.add_argument("--program-no-fog02")
    parser.add_argument("--run-folder", help="run: this run's folder, by default WORK/runs/SCENARIO")
    parser.add_argument("--watcher")
    parser.add_argument("--release")
    parser.add_argument("--pcktool", help="run, demo: the pcktool whose `pcktool plan` gives the update plan")
    parser.add_argument("--fixtures")
    parser.add_argument("--screens")
    parser.add_argument("--show", action="store_true", help="demo: show the boxes on $DISPLAY")
    parser.add_argument("--locale", default="ja_JP.UTF-8", help="exec: the locale Wine runs under")
    args = parser.parse_args()
    global FIXTURES
    if args.fixtures:
        FIXTURES = args.fixtures
    for name in ("work", "program", "program_no_fog02", "watcher", "release", "fixtures", "screens", "pcktool"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    try:
        if args.command == "list":
            print(";".join(s.name for s in SCENARIOS))
            return 0
        if args.command == "base":
            make_base(os.path.abspath(args.work))
            return 0
        if args.command == "demo":
            load_plan(args.pcktool)
            return run_demo(args)
        if args.command == "exec":
            return run_exec(args)
        scenario = next((s for s in SCENARIOS if s.name == args.scenario), None)
        if scenario is None:
            print(f"unknown scenario {args.scenario}", file=sys.stderr)
            return 2
        print(f"{scenario.name}: registry {scenario.registry or 'DataDir ' + scenario.data_dir}, "
              f"installation {scenario.folder}, answer {scenario.answer}")
        check_texts(scenario)
        load_plan(args.pcktool)
        return run_scenario(scenario, args)
    except Skipped as skip:
        print(f"SKIPPED: {skip}")
        return SKIP
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
