"""The writer of dist/BUILDINFO, dist/SHA256SUMS and the tools' version, run by the build.

    python3 -B scripts/buildrecord sums --out SHA256SUMS FILE...

writes the lines of `sha256sum` for each FILE by its name alone, so that
`sha256sum -c SHA256SUMS` checks them in the folder where they lie.

    python3 -B scripts/buildrecord tool-version --out tool_version.cpp --source DIR --version V

writes the release tools' --version text: the version, and the commit of the
sources as BUILDINFO records it.

    python3 -B scripts/buildrecord write --out BUILDINFO --source DIR --version V --epoch=SECONDS
        [--option NAME=VALUE]... [--tool PROGRAM]... [--inputs build-inputs.txt]...
        [--store-tool PROGRAM]... --release-input release|records --fingerprint LISTING [--file FILE]...

It records the commit and state of the sources, SOURCE_DATE_EPOCH (empty:
none), the options that decide the bytes, the Debian package and version of
every file of the building machine that went into them, the release input's
listing and its hash, and the sha256 of each FILE that exists.

Those files of the machine are each TOOL, and what each build-inputs file
(cmake/BuildRecord.cmake) lists: every file the compilers' dependency files
name outside the build's own source and build folders, and the libraries
linked. Each STORE_TOOL (the release tools that make the store) adds its own
build's build-inputs file and that build's compilers, from its cache. A file
that is not there or that no package owns stops the step with a line naming
it: a record that leaves something out cannot be rebuilt from.

It holds nothing of the building machine: no path, no user, nothing of the
signing key. What it writes is read back with the reader before it replaces
the record, which is rewritten only when its content changes.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys

from debian import deb822

from . import fields as F
from .reader import RecordFault, listing_sha256, parse


class WriteFault(Exception):
    """What stops the record being written; the message names the file."""


INPUT_ENTRY = re.compile(r"(source|build|directory|depfile|library) (/.*)")


def depfile_prerequisites(path, directory):
    """The prerequisites a dependency file names, in make's form as the compilers write it:
    "target: prerequisite...", lines continued by a backslash, a space in a name written
    "\\ ", a # "\\#" and a $ "$$". Relative names are read against directory."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "surrogateescape")
    rules = [rule for rule in re.sub(r"\\\r?\n", " ", text).split("\n") if rule.strip()]
    if not rules or "\0" in text:
        raise WriteFault("%s: not a dependency file in make's form (target: prerequisite...)" % path)
    paths = []
    for number, rule in enumerate(rules):
        words = [word.replace("\0", " ").replace("\\#", "#").replace("$$", "$")
                 for word in rule.replace("\\ ", "\0").split()]
        colon = next((index for index, word in enumerate(words) if word.endswith(":")), None)
        if colon is None or words[colon] == ":" == words[0] or (number == 0 and colon == len(words) - 1):
            raise WriteFault("%s: not a dependency file in make's form (target: prerequisite...)" % path)
        words = words[colon + 1:]
        paths += [os.path.normpath(os.path.join(directory, word)) for word in words]
    return paths


class MachineFiles:
    """The files of the building machine that went into the bytes, each once (by its real
    path), with the path it was given by and where it was found, for the line that names it."""

    def __init__(self):
        self.given = {}
        self.origin = {}

    def add(self, path, origin):
        real = os.path.realpath(path)
        if real not in self.origin:
            self.given[real] = os.path.normpath(path)
            self.origin[real] = origin


def program_file(program):
    """A program given by name or path: the file it is."""
    if not os.path.isabs(program):
        found = shutil.which(program)
        if not found:
            raise WriteFault("%s: no such program, though the build ran it" % program)
        program = found
    if not os.path.exists(program):
        raise WriteFault("%s: not there, though the build ran it" % program)
    return program


def cached_compilers(cache):
    """The C and C++ compilers a build's CMakeCache.txt names."""
    if not os.path.exists(cache):
        raise WriteFault("%s: not there: the release tools' build, whose compilers the record names, has no cache"
                         % cache)
    with open(cache, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().splitlines()
    for key in ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER"):
        values = [line.split("=", 1)[1] for line in lines if re.match(r"%s:[A-Z]+=" % key, line)]
        if not values:
            raise WriteFault("%s: no %s" % (cache, key))
        yield key, values[0]


def add_inputs(machine, inputs, own_trees):
    """Adds the files of the machine that a build-inputs file names (see cmake/BuildRecord.cmake)."""
    if not os.path.exists(inputs):
        raise WriteFault("%s: not there: the build did not say what it was made of (a build of older sources?)"
                         % inputs)
    with open(inputs, encoding="utf-8") as f:
        lines = f.read().splitlines()
    directory = ""
    candidates = {}  # path: what names it, in the order found
    for line in lines:
        match = INPUT_ENTRY.fullmatch(line)
        if not match:
            raise WriteFault('%s: "%s" is no entry of the form' % (inputs, line))
        kind, path = match.groups()
        if kind in ("source", "build"):
            own_trees.append(os.path.realpath(path))
        elif kind == "directory":
            directory = path
        elif not os.path.exists(path):
            raise WriteFault("%s: not there, though %s names it as a %s (build again)" % (path, inputs, kind))
        elif kind == "depfile":
            for prerequisite in depfile_prerequisites(path, directory):
                candidates.setdefault(prerequisite, path)
        else:
            candidates[path] = "a library linked (%s)" % inputs
    # Only now are the build's own folders known.
    for path, origin in candidates.items():
        if not os.path.exists(path):
            raise WriteFault("%s: not there, though %s names it" % (path, origin))
        real = os.path.realpath(path)
        if not any((real + "/").startswith(tree + "/") for tree in own_trees):
            machine.add(path, origin)


def owners_of(paths):
    """path: [package[:arch]...] for the paths dpkg knows, with one dpkg-query -S over all of them:
    "pkg[:arch][, pkg...]: path" a line (diversions aside)."""
    owners = {}
    if not paths:
        return owners
    output = subprocess.run(["dpkg-query", "-S", *paths], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL).stdout.decode("utf-8", "surrogateescape")
    for line in output.splitlines():
        at = line.find(": /")
        if at < 1 or line.startswith("diversion "):
            continue
        owners.setdefault(line[at + 2:], []).extend(line[:at].split(", "))
    return owners


def packages_of(machine):
    """The sorted packages that own the machine's files. A file that dpkg knows by another name
    is looked for under it: the name the build gave it, before its links were resolved, or the
    one without /usr that a package installed it under before /usr was merged."""
    if not shutil.which("dpkg-query"):
        raise WriteFault("dpkg-query: not found: the record names the Debian packages that made the bytes")
    found = owners_of(list(machine.origin))
    alternatives = {}
    for real in machine.origin:
        if real not in found:
            unmerged = re.sub(r"^/usr/(s?bin|lib[^/]*)/", r"/\1/", real)
            alternatives[real] = [other for other in (machine.given[real], unmerged) if other != real]
    found_elsewhere = owners_of(list(dict.fromkeys(sum(alternatives.values(), []))))
    # A file that a package of the machine's own architecture and the same package of another
    # both hold (a header of libc6-dev:amd64 and of libc6-dev:i386, which Wine brings) is the
    # same file in each: the machine's own one is recorded, so that a rebuild needs no foreign
    # architecture.
    native = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True).stdout.strip()
    packages = set()
    for real, origin in machine.origin.items():
        owners = found.get(real) or next((found_elsewhere[other] for other in alternatives[real]
                                          if other in found_elsewhere), None)
        if not owners:
            raise WriteFault("%s: no Debian package owns it, though %s names it" % (real, origin))
        for owner in owners:
            own_arch = re.sub(r":[^:]+$", ":" + native, owner)
            if owner == own_arch or own_arch not in owners:
                packages.add(owner)
    return sorted(packages)


def installed_versions(packages):
    """"package (= version)" of each package, its installed version found in one dpkg-query call."""
    output = subprocess.run(["dpkg-query", "-W", "-f=${binary:Package} ${Version}\\n", *packages],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    versions = dict(line.split(" ", 1) for line in output.splitlines() if " " in line)
    missing = [package for package in packages if package not in versions]
    if missing:
        raise WriteFault("package %s: no installed version" % missing[0])
    return [deb822.PkgRelation.str([[{"name": package, "version": ("=", versions[package])}]])
            for package in packages]


def source_state(directory):
    """The commit the sources are at and whether the tree holds changes beyond it ("clean" or
    "changed"; untracked files count, as a build may pick them up); both unknown when the
    folder is not the top of a git work tree."""
    def git(*arguments):
        try:
            return subprocess.run(["git", "-C", directory, *arguments], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        except OSError:
            return None
    found = git("rev-parse", "--show-toplevel", "HEAD")
    lines = found.stdout.splitlines() if found and found.returncode == 0 else []
    # A copy of the sources inside some other repository is not that repository's commit.
    if len(lines) != 2 or os.path.realpath(lines[0]) != os.path.realpath(directory):
        return F.UNKNOWN, F.UNKNOWN
    status = git("status", "--porcelain", "--untracked-files=normal")
    if not status or status.returncode != 0:
        return lines[1], F.UNKNOWN
    return lines[1], "clean" if status.stdout == "" else "changed"


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def record_text(arguments):
    machine = MachineFiles()
    for tool in arguments.tool:
        machine.add(program_file(tool), "a tool of the build")
    inputs = list(arguments.inputs)
    caches = []
    for tool in arguments.store_tool:
        tools_build = os.path.dirname(os.path.dirname(tool))
        inputs.append(os.path.join(tools_build, "build-inputs", os.path.basename(tool) + ".txt"))
        caches += [cache for cache in [os.path.join(tools_build, "CMakeCache.txt")] if cache not in caches]
    for cache in caches:
        for key, compiler in cached_compilers(cache):
            machine.add(program_file(compiler), "%s of %s" % (key, cache))
    own_trees = []
    for name in inputs:
        add_inputs(machine, name, own_trees)
    packages = installed_versions(packages_of(machine))

    with open(arguments.fingerprint, encoding="utf-8", errors="surrogateescape") as f:
        listing = [line for line in f.read().splitlines() if line and not line.startswith("#")]
    commit, tree = source_state(arguments.source)
    record = deb822.Deb822()
    for name, value in (
            (F.FORMAT_FIELD, F.FORMAT), (F.SOURCE_FIELD, F.SOURCE), (F.VERSION_FIELD, arguments.version),
            (F.COMMIT_FIELD, commit), (F.TREE_FIELD, tree), (F.EPOCH_FIELD, arguments.epoch or F.NO_EPOCH),
            (F.OPTIONS_FIELD, " ".join(arguments.option)),
            (F.PACKAGES_FIELD, ",".join("\n " + entry for entry in packages)),
            (F.RELEASE_INPUT_FIELD, arguments.release_input),
            (F.LISTING_SHA256_FIELD, listing_sha256(listing)),
            (F.LISTING_FIELD, "".join("\n " + line for line in listing)),
            (F.CHECKSUMS_FIELD, "".join("\n %s %d %s" % (sha256_of(path), os.path.getsize(path),
                                                         os.path.basename(path))
                                         for path in arguments.file if os.path.exists(path)))):
        record[name] = value
    assert tuple(record) == F.ORDER
    return record.dump()


def replace_if_changed(out, text):
    """Writes text to out unless out holds it already, so that what depends on out is made again only then."""
    try:
        with open(out, encoding="utf-8", errors="surrogateescape", newline="") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(out + ".tmp", "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


def write(arguments):
    text = record_text(arguments)
    try:
        parse(text.encode("utf-8", "surrogateescape"))
    except RecordFault as e:
        raise WriteFault("the record would not be read back: %s" % e)
    replace_if_changed(arguments.out, text)


def write_sums(arguments):
    replace_if_changed(arguments.out, "".join("%s  %s\n" % (sha256_of(path), os.path.basename(path))
                                              for path in arguments.files))


def write_tool_version(arguments):
    """The definitions of ToolVersion and ToolCommit (tools/cli/tool_version.h): the version and
    the commit as the record says them, "with changes" when the tree has changes."""
    commit, tree = source_state(arguments.source)
    if tree == "changed":
        commit += ", with changes"
    replace_if_changed(arguments.out, "// Generated by scripts/buildrecord tool-version.\n"
                                      "#include \"cli/tool_version.h\"\n"
                                      "const char* const quarendale::ToolVersion = \"%s\";\n"
                                      "const char* const quarendale::ToolCommit = \"%s\";\n"
                                      % (arguments.version, commit))


def main(argv):
    parser = argparse.ArgumentParser(prog="buildrecord", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    record = commands.add_parser("write")
    record.add_argument("--out", required=True)
    record.add_argument("--source", required=True)
    record.add_argument("--version", required=True)
    record.add_argument("--epoch", default="")
    record.add_argument("--release-input", required=True, choices=F.RELEASE_INPUTS)
    record.add_argument("--fingerprint", required=True)
    for name in ("option", "tool", "inputs", "store-tool", "file"):
        record.add_argument("--" + name, action="append", default=[])
    sums = commands.add_parser("sums")
    sums.add_argument("--out", required=True)
    sums.add_argument("files", nargs="*")
    version = commands.add_parser("tool-version")
    for name in ("--out", "--source", "--version"):
        version.add_argument(name, required=True)
    arguments = parser.parse_args(argv)
    try:
        {"write": write, "sums": write_sums, "tool-version": write_tool_version}[arguments.command](arguments)
    except (WriteFault, OSError) as e:
        print("%s: %s" % (os.path.basename(arguments.out), e), file=sys.stderr)
        return 1
    return 0
