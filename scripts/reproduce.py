"""Builds again what a release build's BUILDINFO records, in a scratch folder
of its own, and says whether it comes out the same:
  1. the record: every field held to its strict form before anything else
     is done (a BUILDINFO may come from anyone);
  2. the packages that made the bytes: each one installed here at another
     version, or not at all, is named; the rebuild goes on, and when the
     bytes differ those packages are named again as the likely cause;
  3. the sources: the recorded commit, taken from this repository (a tag's,
     tree's or file's hash in its place is named as such), or the sources in
     DIR with --sources, for a tree with changes; their project version must
     be the record's Version;
  4. the release folder: listed by the store builder of those sources and
     held to the recorded listing, each file that differs or is missing
     named; nothing is built when it differs, unless --go-on; a record of
     ready records given a folder of anything else is named at once;
  5. the build, with the recorded SOURCE_DATE_EPOCH and options, and its
     file held to the recorded sha256 and size;
  6. each published file given: the file built itself, or the file built
     plus exactly one Authenticode signature that holds what a signature
     needs and nothing more (scripts/published_file.py): its certificate
     table holds that one signature (with at most 7 bytes of zero padding)
     and ends the file; one signer, its certificates the signer's chain and
     its time stamp's, no unauthenticated attribute but at most one time
     stamp (no nested signature), canonical DER, the file's PE checksum the
     valid one; removing it (osslsigncode remove-signature) gives the file
     built byte for byte, and osslsigncode verify's own verdicts say that
     it and its time stamp verify (against the system's certificate
     authorities, or --ca FILE, and for the time stamp --tsa-ca FILE, else
     --ca FILE); and it is the signed file recorded, when one is. With
     --diff DIR, a published file that is not the file built (its signature
     removed) gets a diffoscope report of the two in DIR, named in its line.
Prints one line on stderr for each difference and exits 0 only when there
is none (1 otherwise, 2 for a wrong command line, 128 + the signal's number
when interrupted).

  scripts/reproduce.sh BUILDINFO RELEASE_DIR [PUBLISHED.exe...]
                       [--go-on] [--sources DIR] [--host-tools DIR] [--ca FILE] [--tsa-ca FILE]
                       [--diff DIR] [--jobs N] [--keep]

Options may come before, between or after the operands; "--" ends them.
--host-tools DIR uses release tools built already from the same sources
(DIR/payload-store-builder, ...) in place of building them; --keep leaves
the scratch folder.

What is refused before it is read: a BUILDINFO larger than %(record_limit)s
bytes, and a published file larger than %(published_limit)s bytes (the most
an updater can be: its store's %(records)d records of at most %(record_file)s
bytes each, the program, its other resources and its signature).

The scratch folder is made in TMPDIR (else /tmp), which must be writable;
nothing falls back elsewhere. Every command the rebuild runs (git, cmake, the
compilers, dpkg-query, the release tools) gets an environment of its own,
none of the caller's:
  PATH=%(path)s  (the Debian packages the record names, nothing else)
  HOME=<scratch>/home, TMPDIR=<scratch>/tmp  (empty folders of the scratch)
  LC_ALL=C.UTF-8, TZ=UTC
  SOURCE_DATE_EPOCH  the record's, or unset for a record of none
  GIT_CONFIG_NOSYSTEM=1, GIT_CONFIG_GLOBAL=/dev/null, and through
  GIT_CONFIG_COUNT: %(git)s,
  safe.directory=<this repository>
So no git configuration of the caller's (core.autocrlf, filters), no
compiler or linker flags (CFLAGS, CXXFLAGS, CPPFLAGS, LDFLAGS, CC, CXX, ...),
no CMake or make variables (CMAKE_*, MAKEFLAGS) and no compiler search paths
(CPATH, LIBRARY_PATH, GCC_EXEC_PREFIX, ...) reach the build. Its children run
in process groups of their own: a SIGINT, SIGTERM or SIGHUP to this process
stops them, waits for them, and only then removes the scratch folder.
"""

import ctypes
import errno
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from buildrecord import RecordFault, listing_sha256, read, shown  # noqa: E402
from buildrecord import fields as F  # noqa: E402
from buildrecord.writer import sha256_of  # noqa: E402
from published_file import DIFFER, SIGNER, check_published  # noqa: E402

ME = "reproduce.sh"
REPO = Path(__file__).resolve().parent.parent
OPTIONS_USAGE = ("[--go-on] [--sources DIR] [--host-tools DIR] [--ca FILE] [--tsa-ca FILE] [--diff DIR] "
                 "[--jobs N] [--keep]")
USAGE = "usage: %s BUILDINFO RELEASE_DIR [PUBLISHED.exe...] %s (options anywhere; -- ends them)" % (
    ME, OPTIONS_USAGE)

# A record is a few kilobytes: its packages and one line per release file.
# Anything near this size is no record, and is refused before it is read.
RECORD_SIZE_LIMIT = F.MAX_RECORD_BYTES
# The most an updater can be, the bound `pcktool inspect` holds a file to as
# well (tools/pcktool/inspect.cpp): one record per row of the update plan,
# each at most its 8-byte header and 4,000,000 bytes packed with a flag byte
# for every 8 of them, and 64 MiB for the program, its other resources and
# its signature, within 512 MiB.
STORE_RECORDS = 93
RECORD_LARGEST = 8 + 4000000 + 4000000 // 8
PUBLISHED_SIZE_LIMIT = 512 << 20
assert STORE_RECORDS * RECORD_LARGEST + (64 << 20) <= PUBLISHED_SIZE_LIMIT

# The environment every command of the rebuild runs in (see --help): the
# caller's decides nothing. PATH holds the Debian packages the record names.
CHILD_PATH = "/usr/bin:/bin"
GIT_SETTINGS = (("core.autocrlf", "false"), ("core.eol", "lf"), ("core.symlinks", "true"),
                ("core.fsmonitor", "false"), ("core.hooksPath", "/dev/null"))
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def child_environment(scratch, epoch="none"):
    settings = GIT_SETTINGS + (("safe.directory", str(REPO)),)
    env = {
        "PATH": CHILD_PATH,
        "HOME": str(scratch / "home"),
        "TMPDIR": str(scratch / "tmp"),
        "LC_ALL": "C.UTF-8",
        "TZ": "UTC",
        "GIT_CONFIG_NOSYSTEM": "1",
        "GIT_CONFIG_GLOBAL": "/dev/null",
        "GIT_CONFIG_COUNT": str(len(settings)),
    }
    for index, (key, value) in enumerate(settings):
        env["GIT_CONFIG_KEY_%d" % index] = key
        env["GIT_CONFIG_VALUE_%d" % index] = value
    if epoch != "none":
        env["SOURCE_DATE_EPOCH"] = epoch
    return env


def help_text():
    return __doc__.rstrip() % {
        "record_limit": "{:,}".format(RECORD_SIZE_LIMIT),
        "published_limit": "{:,}".format(PUBLISHED_SIZE_LIMIT),
        "records": STORE_RECORDS,
        "record_file": "{:,}".format(RECORD_LARGEST),
        "path": CHILD_PATH,
        "git": ",\n  ".join(", ".join("%s=%s" % s for s in GIT_SETTINGS[i:i + 3]) for i in range(0, len(GIT_SETTINGS), 3)),
    }


class Stop(Exception):
    """A fault after which nothing more can be checked; its message is the line to print."""


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def say(text):
    print(shown(text), flush=True)


class Verdict:
    def __init__(self):
        self.differences = 0

    def differ(self, text):
        print("%s: %s" % (ME, shown(text)), file=sys.stderr, flush=True)
        self.differences += 1


def usage(problem=None):
    if problem:
        print("%s: %s" % (ME, shown(problem)), file=sys.stderr)
    print(shown(USAGE), file=sys.stderr)
    sys.exit(2)


def parse_arguments(argv):
    """Options and operands in any order, as the usage line shows them; after "--" all are operands."""
    options = {"go_on": False, "sources": None, "host_tools": None, "ca": None, "jobs": "4", "keep": False,
               "tsa_ca": None, "diff": None}
    valued = {"--sources": "sources", "--host-tools": "host_tools", "--ca": "ca", "--jobs": "jobs",
              "--tsa-ca": "tsa_ca", "--diff": "diff"}
    flags = {"--go-on": "go_on", "--keep": "keep"}
    words = list(argv)
    operands = []
    while words:
        word = words.pop(0)
        if word == "--":
            operands += words
            break
        if word in ("--help", "-h"):
            try:
                print(help_text(), flush=True)
            except BrokenPipeError:  # read only in part (| head): nothing more to say
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            sys.exit(0)
        if word in flags:
            options[flags[word]] = True
        elif word in valued:
            if not words:
                usage("%s needs a value" % word)
            options[valued[word]] = words.pop(0)
        elif word.startswith("-") and word != "-":
            usage("unknown option %s" % word)
        else:
            operands.append(word)
    if len(operands) < 2:
        usage()
    if not re.fullmatch(r"[1-9][0-9]{0,2}", options["jobs"]):
        usage("--jobs: '%s' is not a number of jobs from 1 to 999" % options["jobs"])
    options["buildinfo"], options["release"], options["published"] = operands[0], operands[1], operands[2:]
    return options


def cmake_path(path, what):
    """path, absolute, once it is fit for a cmake command line: a ';' would split it into a list,
    a '[' or ']' is taken for a list's bracket, and a control byte is no path to hand on."""
    path = os.path.realpath(path)
    if re.search(r"[;\[\]]", path) or not path.isprintable():
        raise Stop("%s: %s: a ';', '[', ']' or a control byte in the path, which cmake cannot be given" % (path, what))
    return path


def existing(path, kind):
    if not os.path.exists(path):
        raise Stop("%s: no such %s" % (path, kind))
    if not (os.path.isdir(path) if kind == "folder" else os.path.isfile(path)):
        raise Stop("%s: not a %s" % (path, "folder" if kind == "folder" else "regular file"))
    return os.path.realpath(path)


def bounded(path, limit, what):
    """path, once stat says it is no larger than limit bytes; nothing of it is read."""
    size = os.stat(path).st_size
    if size > limit:
        raise Stop("%s: %s bytes, more than %s can be (%s bytes): not read" % (
            path, "{:,}".format(size), what, "{:,}".format(limit)))
    return path


# --- the children ---------------------------------------------------------------

class Children:
    """Every command the rebuild runs: in the environment of its own (set once the scratch
    folder is there) and in a process group of its own, so that an interruption stops the
    whole of it (make, the compilers) and waits for it before the scratch folder goes."""
    env = None
    running = []  # the children not waited for yet, each the leader of its process group
    output = {}  # log path -> the output of the last command run into it
    starting = False  # a child is being started: a signal now is held until it is on the list
    pending = None  # the signal so held


def spawn(command, stdout, stderr=subprocess.STDOUT, env=None):
    """(exit status, captured stdout or None) of command, a list (no shell)."""
    # A signal while the child is being started is answered once it is on the list.
    Children.starting = True
    try:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                   env=env or Children.env, process_group=0)
        Children.running.append(process)
    finally:
        Children.starting = False
    if Children.pending:
        raise Interrupted(Children.pending)
    out, _ = process.communicate()
    Children.running.remove(process)
    return process.returncode, out


def run(command, log, env=None):
    """Runs command (a list: no shell), its output appended to log; True when it succeeded.
    The output is kept here too (Children.output), for a log that a full disk cannot take."""
    status, out = spawn(command, subprocess.PIPE, env=env)
    Children.output[str(log)] = out
    try:
        with open(log, "ab") as f:
            f.write(out)
    except OSError:
        pass
    return status == 0


def captured(command):
    """(exit status, stdout as text) of command; its stderr is dropped."""
    status, out = spawn(command, subprocess.PIPE, subprocess.DEVNULL)
    return status, out.decode("utf-8", "surrogateescape")


def processes():
    """(pid, state, parent's pid, process group) of every process, from /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                stat = f.read().decode("ascii", "replace")
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if len(fields) > 2:
            found.append((int(entry), fields[0], int(fields[1]), int(fields[2])))
    return found


def reap_orphans(leaders):
    """Waits for the descendants handed to this process as their subreaper that have exited;
    not for the leaders, whose pids keep their groups' ids from being handed on."""
    for pid, state, parent, _ in processes():
        if parent == os.getpid() and state == "Z" and pid not in leaders:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def signal_each(groups, children, signum):
    for kill, target in [(os.killpg, pgid) for pgid in groups] + [(os.kill, pid) for pid in children]:
        try:
            kill(target, signum)
        except ProcessLookupError:
            pass


def stop_children():
    """Stops every process in the group of each child not waited for, and every descendant
    handed to this process when its parent died (SIGTERM, then SIGKILL after 10 s), and
    waits until none of them is left. Neither id can be another process's meanwhile: a
    child's pid is its own until it is waited for, and the children are waited for last."""
    groups = {process.pid for process in Children.running}
    signalled = set()
    deadline = time.monotonic() + 10
    killed = False
    while True:
        reap_orphans(groups)
        live = [(pid, pgid) for pid, state, parent, pgid in processes() if state != "Z" and
                (pgid in groups or parent == os.getpid())]
        if not live or time.monotonic() > deadline + 10:  # none left, or only what SIGKILL cannot end
            break
        children = {pid for pid, pgid in live if pgid not in groups}
        if not killed and time.monotonic() > deadline:
            signal_each({pgid for _, pgid in live if pgid in groups}, children, signal.SIGKILL)
            killed = True
        elif not killed:
            signal_each(groups - signalled, children - signalled, signal.SIGTERM)
            signalled |= groups | children
        time.sleep(0.05)
    for process in Children.running:
        process.wait()
    Children.running = []


def become_subreaper():
    """Descendants whose parent dies (a compiler under a make that was stopped) are handed to
    this process rather than to init, so that stop_children can wait for them too."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


# Words by which a failing command says the system refused it: the reason to give.
SYSTEM_REASONS = re.compile("|".join(re.escape(os.strerror(e)) for e in (
    errno.ENOSPC, errno.EDQUOT, errno.EROFS, errno.EACCES, errno.EPERM, errno.EMFILE, errno.ENOMEM, errno.EIO)))


def log_reason(log):
    """The line of the last failed command's output that best says why: one naming the
    system's refusal, else its first error, else its last line."""
    text = Children.output.get(str(log), b"").decode("utf-8", "replace")
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    for pattern in (SYSTEM_REASONS, re.compile(r"\b(error|fatal):"), re.compile(r"\b(error|Error|ERROR|fatal)\b")):
        found = next((line for line in lines if pattern.search(line)), None)
        if found:
            return found
    return lines[-1] if lines else "no output"


def log_fault(log, what):
    return Stop("%s: %s (--keep keeps the scratch folder and %s)" % (what, log_reason(log), log.name))


# --- the packages ---------------------------------------------------------

def installed_versions():
    """name -> version of every package installed here, by one dpkg-query call, under its
    name as the record writes it (with its architecture for a Multi-Arch: same package) and
    under name:architecture."""
    status, out = captured(["dpkg-query", "-W", "-f=${binary:Package} ${Package}:${Architecture} "
                            "${db:Status-Status} ${Version}\\n"])
    if status != 0:
        raise Stop("dpkg-query cannot list the packages installed here (exit %d)" % status)
    versions = {}
    for line in out.splitlines():
        fields = line.split(" ")
        if len(fields) == 4 and fields[2] == "installed":
            versions[fields[0]] = versions[fields[1]] = fields[3]
    return versions


def compare_packages(record):
    """Names each package here at another version; returns their descriptions."""
    installed = installed_versions()
    others = []
    for name, recorded in record.packages:
        here = installed.get(name, "")
        if here == recorded:
            continue
        role = " (the signer: it makes no byte that is compared)" if name.split(":")[0] == SIGNER else ""
        say("package %s: recorded %s, here %s%s" % (name, recorded, here or "not installed", role))
        if not role:
            others.append("%s (recorded %s, here %s)" % (name, recorded, here or "not installed"))
    say("toolchain: %d packages, %s" % (
        len(record.packages),
        "each at its recorded version" if not others else "%d at other versions here: the bytes decide" % len(others)))
    return others


# --- the sources and the build ----------------------------------------------

def commit_kind(commit):
    """What the object commit is in this repository: "commit", "tag", "tree", "blob", or None."""
    status, out = captured(["git", "-C", str(REPO), "cat-file", "-t", commit])
    return out.strip() if status == 0 else None


def take_sources(record, sources, scratch, verdict):
    target = scratch / "sources"
    if sources:
        def leave_out(folder, names):
            return [n for n in names if n in ("build", ".git")] if Path(folder) == Path(sources) else []
        try:
            shutil.copytree(sources, target, symlinks=True, ignore=leave_out)
        except shutil.Error as e:
            # One (source, copy, reason) for every file that could not be copied: the first says it.
            errors = e.args[0]
            raise Stop("%s: cannot copy the sources: %s: %s%s" % (
                sources, errors[0][0], errors[0][2], " (and %d more)" % (len(errors) - 1) if len(errors) > 1 else ""))
        except OSError as e:
            raise Stop("%s: cannot copy the sources: %s" % (sources, e))
        say("sources: %s as they stand, in place of commit %s (%s)" % (sources, record.commit, record.tree))
        return target
    if record.commit == "unknown":
        raise Stop("the build's commit is unknown (its sources were no git work tree): give them with --sources")
    kind = commit_kind(record.commit)
    if kind is None:
        raise Stop("commit %s is not in %s (fetch it, or give the sources with --sources)" % (record.commit, REPO))
    if kind != "commit":
        raise Stop(F.COMMIT_FIELD + ": %s is a %s in %s, not a commit (the record names the commit itself)"
                   % (record.commit, kind, REPO))
    if record.tree != "clean":
        verdict.differ("the build was made from commit %s with changes beyond it (%s: %s): "
                       "building the commit alone" % (record.commit, F.TREE_FIELD, record.tree))
    log = scratch / "git.log"
    if not (run(["git", "clone", "-q", "--shared", "--no-checkout", "--template=", "--", str(REPO), str(target)], log)
            and run(["git", "-C", str(target), "checkout", "-q", "--detach", record.commit], log)):
        raise log_fault(log, "cannot check out commit %s" % record.commit)
    say("sources: commit %s" % record.commit)
    return target


def configure(record, sources, release, host_tools, scratch):
    build = scratch / "build"
    configure = ["cmake", "-S", str(sources), "-B", str(build), "--preset", "release",
                 "-DQUARENDALE_HOST_TOOLS_DIR=" + (host_tools or "")]
    configure += ["-D%s=%s" % option for option in record.options]
    configure.append(("-DQUARENDALE_RELEASE_DIR=" if record.release_input == "release"
                      else "-DQUARENDALE_PAYLOAD_DIR=") + release)
    log = scratch / "build.log"
    if not run(configure, log, child_environment(scratch, record.epoch)):
        raise log_fault(log, "the build cannot be configured")
    return build


def build_target(build, target, jobs, scratch, epoch, failure):
    log = scratch / "build.log"
    if not run(["cmake", "--build", str(build), "--target", target, "-j", jobs], log,
               child_environment(scratch, epoch)):
        raise log_fault(log, failure)


def cached_value(build, name):
    """A value of the configured build's CMakeCache.txt, or None."""
    try:
        text = (build / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace")
    except OSError:
        return None
    match = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), text, re.M)
    return match.group(1) if match else None


# --- the release folder -------------------------------------------------------

def check_input_kind(record, release):
    """A folder of ready records holds nothing but <NAME>.PCK files: a record of them given
    a release folder is named here, in one line, not by the store builder's faults."""
    if record.release_input != "records":
        return
    names = sorted(os.listdir(release))
    other = next((name for name in names if not name.lower().endswith(".pck")), None)
    if other is not None:
        raise Stop("%s: the record's %s is records (ready <NAME>.PCK records), but the folder holds "
                   "%s: not a folder of ready records (a release folder?)" % (release, F.RELEASE_INPUT_FIELD, other))


def compare_listing(record, release, host_tools, scratch, verdict):
    """True when the folder lists as recorded; names each file that does not."""
    listing = scratch / "listing"
    input_option = "--release" if record.release_input == "release" else "--payloads"
    log = scratch / "listing.log"
    if not run([str(Path(host_tools) / "payload-store-builder"), input_option, release,
                "--fingerprint", str(listing)], log):
        raise log_fault(log, "%s: cannot be listed" % release)
    text = listing.read_bytes().decode("utf-8", "surrogateescape")
    here = [line for line in text.split("\n")[:-1] if not line.startswith("#")]
    if listing_sha256(here) == record.listing_sha256:
        say("release folder: %d files as recorded (listing sha256 %s)" % (len(here), record.listing_sha256))
        return True
    # One line per file that differs, however many of its fields do.
    recorded = {line.split(" ", 1)[0]: line for line in record.listing}
    matched = set()
    for line in here:
        name = next((n for n in recorded if line.startswith(n + " ")), None)
        if name is None:
            verdict.differ("release file here, not in the recorded release: %s" % line)
            continue
        matched.add(name)
        if line != recorded[name]:
            verdict.differ("release file %s: recorded (%s), here (%s)" % (
                name, recorded[name][len(name) + 1:], line[len(name) + 1:]))
    for name in recorded:
        if name not in matched:
            verdict.differ("release file %s: recorded (%s), missing here" % (name, recorded[name][len(name) + 1:]))
    return False


# --- the whole run ------------------------------------------------------------

def reproduce(options, scratch):
    verdict = Verdict()
    buildinfo = bounded(existing(options["buildinfo"], "file"), RECORD_SIZE_LIMIT, "a BUILDINFO")
    release = cmake_path(existing(options["release"], "folder"), "the release folder")
    published = [bounded(existing(p, "file"), PUBLISHED_SIZE_LIMIT, "an updater") for p in options["published"]]
    sources = options["sources"] and cmake_path(existing(options["sources"], "folder"), "--sources")
    host_tools = options["host_tools"] and cmake_path(existing(options["host_tools"], "folder"), "--host-tools")
    ca = options["ca"] and existing(options["ca"], "file")
    tsa_ca = options["tsa_ca"] and existing(options["tsa_ca"], "file")
    diff_dir = options["diff"] and existing(options["diff"], "folder")
    if diff_dir and not shutil.which(DIFFER, path=CHILD_PATH):
        raise Stop("--diff: %s is not installed (scripts/install-deps.sh installs it)" % DIFFER)
    try:
        record = read(buildinfo)
    except RecordFault as e:
        raise Stop("%s: %s" % (buildinfo, e))
    recorded_program = record.checksums[F.PROGRAM]
    check_input_kind(record, release)

    others = compare_packages(record)
    source_tree = take_sources(record, sources, scratch, verdict)
    build = configure(record, source_tree, release, host_tools, scratch)
    version = cached_value(build, "CMAKE_PROJECT_VERSION")
    if version != record.version:
        raise Stop("%s: %s: %s, but the sources (%s) are version %s" % (
            buildinfo, F.VERSION_FIELD, record.version, sources or "commit " + record.commit, version))
    if not host_tools:
        build_target(build, "quarendale_host_tools", options["jobs"], scratch, record.epoch,
                     "the release tools do not build")
        host_tools = str(build / "host" / "bin")
    if not compare_listing(record, release, host_tools, scratch, verdict) and not options["go_on"]:
        raise Stop("the release folder is not the recorded one: not building (--go-on builds anyway)")

    build_target(build, "quarendale_buildinfo", options["jobs"], scratch, record.epoch, "the build failed")
    built = build / "dist" / F.PROGRAM
    built_sha = sha256_of(built)
    built_size = os.path.getsize(built)
    if built_sha == recorded_program:
        say("built: %s  %s, as recorded (SOURCE_DATE_EPOCH %s)" % (built_sha, F.PROGRAM, record.epoch))
    else:
        verdict.differ("%s: built %s, recorded %s%s" % (
            F.PROGRAM, built_sha, recorded_program,
            "; packages at other versions here, the likely cause: " + ", ".join(others) if others else ""))
    if record.sizes[F.PROGRAM] != built_size:
        verdict.differ("%s: built %d bytes, the record's %s says %d" % (
            F.PROGRAM, built_size, F.CHECKSUMS_FIELD, record.sizes[F.PROGRAM]))
    recorded_signed = record.checksums.get(F.SIGNED_PROGRAM)
    for path in published:
        check_published(path, built, built_sha, recorded_signed, scratch, verdict, run, say, ca=ca, tsa_ca=tsa_ca,
                        diff_dir=diff_dir, recorded_program=recorded_program)
        if recorded_signed and sha256_of(path) == recorded_signed and \
                os.path.getsize(path) != record.sizes[F.SIGNED_PROGRAM]:
            verdict.differ("%s: the signed file recorded, %d bytes, where the record's %s says %d" % (
                path, os.path.getsize(path), F.CHECKSUMS_FIELD, record.sizes[F.SIGNED_PROGRAM]))
    return verdict


def interrupt(signum, frame):
    # The first signal is the one answered: the rest of the run is stopping the children.
    for name in SIGNALS:
        signal.signal(name, signal.SIG_IGN)
    if Children.starting:
        Children.pending = signum
        return
    raise Interrupted(signum)


def scratch_parent():
    """TMPDIR (else /tmp) as given: a folder the scratch folder can be made in, or a Stop
    naming it; never some other folder in its place."""
    tmp = os.environ.get("TMPDIR") or "/tmp"
    what = "the scratch folder's parent (TMPDIR)"
    if not os.path.isdir(tmp):
        raise Stop("%s: %s: no such folder" % (tmp, what))
    return cmake_path(tmp, what)


def make_scratch(tmp):
    try:
        scratch = Path(tempfile.mkdtemp(prefix="quarendale-reproduce.", dir=tmp))
    except OSError as e:
        raise Stop("%s: the scratch folder's parent (TMPDIR): cannot make a folder in it: %s" % (tmp, e.strerror))
    try:
        for folder in ("home", "tmp"):
            (scratch / folder).mkdir()
    except OSError as e:
        shutil.rmtree(scratch, ignore_errors=True)
        raise Stop("%s: the scratch folder's parent (TMPDIR): %s" % (tmp, e.strerror))
    return scratch


def main(argv):
    options = parse_arguments(argv)
    for name in SIGNALS:
        signal.signal(name, interrupt)
    become_subreaper()
    scratch = None
    try:
        scratch = make_scratch(scratch_parent())
        Children.env = child_environment(scratch)
        verdict = reproduce(options, scratch)
    except Stop as e:
        print("%s: %s" % (ME, shown(str(e))), file=sys.stderr)
        return 1
    except Interrupted as e:
        print("%s: interrupted (%s): its commands stopped, nothing was concluded" % (
            ME, signal.Signals(e.signum).name), file=sys.stderr)
        return 128 + e.signum
    except OSError as e:
        print("%s: %s" % (ME, shown(str(e))), file=sys.stderr)
        return 1
    finally:
        for name in SIGNALS:
            signal.signal(name, signal.SIG_IGN)
        stop_children()
        if scratch and options["keep"]:
            print("scratch folder kept: %s" % shown(str(scratch)))
        elif scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    if verdict.differences:
        print("%s: %d difference(s) from %s" % (ME, verdict.differences, shown(options["buildinfo"])), file=sys.stderr)
        return 1
    say("reproduced: everything %s records holds" % options["buildinfo"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
