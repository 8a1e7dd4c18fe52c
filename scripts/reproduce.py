"""Builds again what a release build's BUILDINFO records, in a scratch folder
of its own, and says whether it comes out the same:
  1. the record: every field held to its strict form before anything else
     is done (a BUILDINFO may come from anyone);
  2. the packages that made the bytes: each one installed here at another
     version, or not at all, is named; the rebuild goes on, and when the
     bytes differ those packages are named again as the likely cause;
  3. the sources: the recorded commit, taken from this repository (or the
     sources in DIR with --sources, for a tree with changes);
  4. the release folder: listed by the store builder of those sources and
     held to the recorded listing, each file that differs named; nothing is
     built when it differs, unless --go-on;
  5. the build, with the recorded SOURCE_DATE_EPOCH and options, and its
     file held to the recorded sha256;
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
is none (1 otherwise, 2 for a wrong command line).

  scripts/reproduce.sh [--go-on] [--sources DIR] [--host-tools DIR] [--ca FILE] [--tsa-ca FILE]
                       [--diff DIR] [--jobs N] [--keep] BUILDINFO RELEASE_DIR [PUBLISHED.exe...]

--host-tools DIR uses release tools built already from the same sources
(DIR/payload-store-builder, ...) in place of building them; --keep leaves
the scratch folder.
"""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from buildinfo import RecordFault, listing_sha256, parse, shown  # noqa: E402
from published_file import DIFFER, SIGNER, check_published  # noqa: E402

ME = "reproduce.sh"
REPO = Path(__file__).resolve().parent.parent
USAGE = ("usage: %s [--go-on] [--sources DIR] [--host-tools DIR] [--ca FILE] [--tsa-ca FILE] [--diff DIR] "
         "[--jobs N] [--keep] "
         "BUILDINFO RELEASE_DIR [PUBLISHED.exe...]" % ME)


class Stop(Exception):
    """A fault after which nothing more can be checked; its message is the line to print."""


class Interrupted(Exception):
    pass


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
    print(USAGE, file=sys.stderr)
    sys.exit(2)


def parse_arguments(argv):
    options = {"go_on": False, "sources": None, "host_tools": None, "ca": None, "jobs": "4", "keep": False,
               "tsa_ca": None, "diff": None}
    valued = {"--sources": "sources", "--host-tools": "host_tools", "--ca": "ca", "--jobs": "jobs",
              "--tsa-ca": "tsa_ca", "--diff": "diff"}
    words = list(argv)
    while words and words[0].startswith("-"):
        word = words.pop(0)
        if word == "--":
            break
        if word in ("--help", "-h"):
            print(__doc__.rstrip())
            sys.exit(0)
        if word == "--go-on":
            options["go_on"] = True
        elif word == "--keep":
            options["keep"] = True
        elif word in valued:
            if not words:
                usage("%s needs a value" % word)
            options[valued[word]] = words.pop(0)
        else:
            usage("unknown option %s" % word)
    if len(words) < 2:
        usage()
    if not re.fullmatch(r"[1-9][0-9]{0,2}", options["jobs"]):
        usage("--jobs: '%s' is not a number of jobs from 1 to 999" % options["jobs"])
    options["buildinfo"], options["release"], options["published"] = words[0], words[1], words[2:]
    return options


def cmake_path(path, what):
    """path, absolute, once it is fit for a cmake command line: a ';' would split it into a list."""
    path = os.path.realpath(path)
    if ";" in path or not path.isprintable():
        raise Stop("%s: %s: a ';' or a control byte in the path, which cmake cannot be given" % (path, what))
    return path


def existing(path, kind):
    if not os.path.exists(path):
        raise Stop("%s: no such %s" % (path, kind))
    if not (os.path.isdir(path) if kind == "folder" else os.path.isfile(path)):
        raise Stop("%s: not a %s" % (path, "folder" if kind == "folder" else "regular file"))
    return os.path.realpath(path)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def run(command, log, env=None):
    """Runs command (a list: no shell), its output appended to log; True when it succeeded."""
    with open(log, "ab") as out:
        return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                              env=env).returncode == 0


def log_tail(log, lines=20):
    with open(log, "rb") as f:
        tail = f.read().decode("utf-8", "replace").splitlines()[-lines:]
    for line in tail:
        print(shown(line), file=sys.stderr)


# --- the packages ---------------------------------------------------------

def installed_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "--", package],
                            capture_output=True, text=True)
    status, _, version = result.stdout.partition(" ")
    return version if result.returncode == 0 and status == "installed" else ""


def compare_packages(record):
    """Names each package here at another version; returns their descriptions."""
    others = []
    for name, recorded in record.packages:
        here = installed_version(name)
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

def take_sources(record, sources, scratch, verdict):
    target = scratch / "sources"
    if sources:
        def leave_out(folder, names):
            return [n for n in names if n in ("build", ".git")] if Path(folder) == Path(sources) else []
        try:
            shutil.copytree(sources, target, symlinks=True, ignore=leave_out)
        except (OSError, shutil.Error) as e:
            raise Stop("%s: cannot copy the sources: %s" % (sources, e))
        say("sources: %s as they stand, in place of commit %s (%s)" % (sources, record.commit, record.tree))
        return target
    if record.commit == "unknown":
        raise Stop("the build's commit is unknown (its sources were no git work tree): give them with --sources")
    known = subprocess.run(["git", "-C", str(REPO), "cat-file", "-e", record.commit + "^{commit}"],
                           capture_output=True).returncode == 0
    if not known:
        raise Stop("commit %s is not in %s (fetch it, or give the sources with --sources)" % (record.commit, REPO))
    if record.tree != "clean":
        verdict.differ("the build was made from commit %s with changes beyond it (Source-Tree: %s): "
                       "building the commit alone" % (record.commit, record.tree))
    log = scratch / "git.log"
    if not (run(["git", "clone", "-q", "--shared", "--no-checkout", "--", str(REPO), str(target)], log) and
            run(["git", "-C", str(target), "checkout", "-q", "--detach", record.commit], log)):
        log_tail(log)
        raise Stop("cannot check out commit %s" % record.commit)
    say("sources: commit %s" % record.commit)
    return target


def build_environment(record):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    if record.epoch != "none":
        env["SOURCE_DATE_EPOCH"] = record.epoch
    return env


def configure(record, sources, release, host_tools, scratch):
    build = scratch / "build"
    configure = ["cmake", "-S", str(sources), "-B", str(build), "--preset", "release",
                 "-DQUARENDALE_HOST_TOOLS_DIR=" + (host_tools or "")]
    configure += ["-D%s=%s" % option for option in record.options]
    configure.append(("-DQUARENDALE_RELEASE_DIR=" if record.release_input == "release"
                      else "-DQUARENDALE_PAYLOAD_DIR=") + release)
    if not run(configure, scratch / "build.log", build_environment(record)):
        log_tail(scratch / "build.log")
        raise Stop("the build cannot be configured")
    return build


def build_target(build, target, jobs, scratch, failure):
    if not run(["cmake", "--build", str(build), "--target", target, "-j", jobs], scratch / "build.log"):
        log_tail(scratch / "build.log")
        raise Stop(failure)


# --- the release folder -------------------------------------------------------

def compare_listing(record, release, host_tools, scratch, verdict):
    """True when the folder lists as recorded; names each file that does not."""
    listing = scratch / "listing"
    input_option = "--release" if record.release_input == "release" else "--payloads"
    result = subprocess.run([str(Path(host_tools) / "payload-store-builder"), input_option, release,
                             "--fingerprint", str(listing)], capture_output=True)
    if result.returncode != 0:
        for line in result.stderr.decode("utf-8", "surrogateescape").splitlines():
            print(shown(line), file=sys.stderr)
        raise Stop("%s: cannot be listed" % release)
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
    buildinfo = existing(options["buildinfo"], "file")
    release = cmake_path(existing(options["release"], "folder"), "the release folder")
    published = [existing(p, "file") for p in options["published"]]
    sources = options["sources"] and cmake_path(existing(options["sources"], "folder"), "--sources")
    host_tools = options["host_tools"] and cmake_path(existing(options["host_tools"], "folder"), "--host-tools")
    ca = options["ca"] and existing(options["ca"], "file")
    tsa_ca = options["tsa_ca"] and existing(options["tsa_ca"], "file")
    diff_dir = options["diff"] and existing(options["diff"], "folder")
    if diff_dir and not shutil.which(DIFFER):
        raise Stop("--diff: %s is not installed (scripts/install-deps.sh installs it)" % DIFFER)
    try:
        record = parse(Path(buildinfo).read_bytes())
    except RecordFault as e:
        raise Stop("%s: %s" % (buildinfo, e))
    recorded_program = record.checksums["quarendale-update.exe"]

    others = compare_packages(record)
    source_tree = take_sources(record, sources, scratch, verdict)
    build = configure(record, source_tree, release, host_tools, scratch)
    if not host_tools:
        build_target(build, "quarendale_host_tools", options["jobs"], scratch, "the release tools do not build")
        host_tools = str(build / "host" / "bin")
    if not compare_listing(record, release, host_tools, scratch, verdict) and not options["go_on"]:
        raise Stop("the release folder is not the recorded one: not building (--go-on builds anyway)")

    build_target(build, "quarendale_buildinfo", options["jobs"], scratch, "the build failed")
    built = build / "dist" / "quarendale-update.exe"
    built_sha = sha256_of(built)
    if built_sha == recorded_program:
        say("built: %s  quarendale-update.exe, as recorded (SOURCE_DATE_EPOCH %s)" % (built_sha, record.epoch))
    else:
        verdict.differ("quarendale-update.exe: built %s, recorded %s%s" % (
            built_sha, recorded_program,
            "; packages at other versions here, the likely cause: " + ", ".join(others) if others else ""))

    for path in published:
        check_published(path, built, built_sha, record.checksums.get("quarendale-update-signed.exe"), scratch,
                        verdict, run, say, ca=ca, tsa_ca=tsa_ca, diff_dir=diff_dir, recorded_program=recorded_program)
    return verdict


def interrupt(signum, frame):
    raise Interrupted()


def main(argv):
    options = parse_arguments(argv)
    for name in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(name, interrupt)
    scratch = None
    try:
        tmp = cmake_path(tempfile.gettempdir(), "the scratch folder's parent (TMPDIR)")
        scratch = Path(tempfile.mkdtemp(prefix="quarendale-reproduce.", dir=tmp))
        verdict = reproduce(options, scratch)
    except Stop as e:
        print("%s: %s" % (ME, shown(str(e))), file=sys.stderr)
        return 1
    except Interrupted:
        print("%s: interrupted: nothing was concluded" % ME, file=sys.stderr)
        return 130
    except OSError as e:
        print("%s: %s" % (ME, shown(str(e))), file=sys.stderr)
        return 1
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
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
