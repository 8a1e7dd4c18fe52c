"""The table of expected texts (message_texts.txt beside this file) as the Wine
scenarios read it: each entry's text in UTF-8 with its escapes resolved; the
scenarios encode it to CP932 where they compare a box. The same form and the
same faults as the native tests' reader (update_fixtures.cpp)."""
import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "message_texts.txt")
_NAME = re.compile(r"[a-z-]+")
_MISSING = re.compile(r'<no text "([^"]*)" in message_texts\.txt>')


def read_texts(path=TABLE):
    """(texts, faults): the entries by name, and each fault of the table (a
    line not in its form, a name given twice), naming the file and the line.
    Never raises: an unreadable file is a fault too."""
    try:
        with open(path, encoding="utf-8", newline="\n") as f:
            lines = f.read().split("\n")
    except (OSError, UnicodeDecodeError) as e:
        return {}, [f"{path}: cannot be read ({e})"]
    texts, faults = {}, []
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}: "
        if not line or line.startswith("#"):
            continue
        name, _, rest = line.partition(" ")
        rest = rest.lstrip(" ")
        if not _NAME.fullmatch(name) or not rest:
            faults.append(where + "not a name (a-z, -), spaces and a text")
            continue
        text, at = "", 0
        while at < len(rest) and rest[at] >= " " and (rest[at] != "\\" or rest[at + 1:at + 2] in ("n", "\\")):
            if rest[at] == "\\":
                at += 1
                text += "\n" if rest[at] == "n" else "\\"
            else:
                text += rest[at]
            at += 1
        if at < len(rest):
            faults.append(where + name + ": a control byte, or an escape other than \\n and \\\\")
        elif name in texts:
            faults.append(where + name + ": a second entry of that name")
        else:
            texts[name] = text
    return texts, faults


class Texts:
    """The table's texts by name. A name it lacks gives a stand-in that
    matches no box and that missing_in() names; the table's faults, and a
    text that CP932 cannot hold, are in faults."""

    def __init__(self, path=TABLE):
        self.path = path
        self.texts, self.faults = read_texts(path)
        for name, text in self.texts.items():
            try:
                text.encode("cp932")
            except UnicodeEncodeError as e:
                self.faults.append(f"{path}: entry \"{name}\": not CP932 ({e})")
        if "%s" not in self.texts.get("cannot-write", "%s"):
            self.faults.append(f"{path}: entry \"cannot-write\" has no %s for the path")

    def __getitem__(self, name):
        return self.texts.get(name, f'<no text "{name}" in message_texts.txt>')

    def missing_in(self, strings):
        """The failures to report for the stand-ins among strings: one for
        each entry the table lacks."""
        names = sorted({name for s in strings for name in _MISSING.findall(s)})
        return [f"{self.path}: no entry \"{name}\"" for name in names]
