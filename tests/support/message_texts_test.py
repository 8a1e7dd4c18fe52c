#!/usr/bin/env python3
"""The Wine scenarios' reader of the table of expected texts: escapes
resolved, every fault of a line named with its line, and an entry the table
lacks named instead of ending the run.

    message_texts_test.py
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import message_texts  # noqa: E402


def table_of(text):
    folder = tempfile.TemporaryDirectory()
    path = os.path.join(folder.name, "texts.txt")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    return folder, path


class MessageTexts(unittest.TestCase):
    def test_reads_each_entry_with_its_escapes_resolved(self):
        folder, path = table_of("# a comment\n\ncaption   quarendale 1.01\ntwo-lines first\\nsecond\n"
                                "path C:\\\\quarendale\\\\\npercent %s\\nに書き込みできません。\n")
        with folder:
            self.assertEqual(message_texts.read_texts(path), ({
                "caption": "quarendale 1.01",
                "two-lines": "first\nsecond",
                "path": "C:\\quarendale\\",
                "percent": "%s\nに書き込みできません。",
            }, []))

    def test_names_the_line_of_each_fault_and_keeps_the_other_entries(self):
        cases = [
            ("lonely", "not a name"),
            ("Caption quarendale 1.01", "not a name"),
            ("  indented text", "not a name"),
            ("tabbed\ttext", "not a name"),
            ("escape a\\tb", "escape: a control byte, or an escape other than"),
            ("trailing ends with \\", "trailing: a control byte, or an escape other than"),
            ("carriage text\r", "carriage: a control byte"),
            ("good again", "good: a second entry of that name"),
        ]
        for line, fault in cases:
            with self.subTest(line=line):
                folder, path = table_of(f"good text\n{line}\nlast one\n")
                with folder:
                    texts, faults = message_texts.read_texts(path)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith(f"{path}:2: {fault}"), faults[0])
                self.assertEqual((texts["good"], texts["last"]), ("text", "one"))

    def test_an_unreadable_table_is_a_fault_naming_it(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "missing.txt")
            texts, faults = message_texts.read_texts(path)
        self.assertEqual(texts, {})
        self.assertEqual(len(faults), 1)
        self.assertTrue(faults[0].startswith(f"{path}: cannot be read"), faults[0])

    def test_an_entry_the_table_lacks_is_named_and_matches_no_text(self):
        texts = message_texts.Texts()
        stand_in = texts["no-such-entry"]
        self.assertNotIn(stand_in, texts.texts.values())
        # As the scenarios use it: inside a box's text, after format().
        self.assertEqual(texts.missing_in(["quarendale 1.01", stand_in + "\n"]),
                         [f"{message_texts.TABLE}: no entry \"no-such-entry\""])
        self.assertEqual(texts.missing_in(list(texts.texts.values())), [])

    def test_a_text_cp932_cannot_hold_and_a_cannot_write_without_its_path_are_faults(self):
        folder, path = table_of("caption quarendale 1.01\nfinished 更新€\ncannot-write に書き込みできません。\n")
        with folder:
            faults = message_texts.Texts(path).faults
        self.assertEqual(len(faults), 2, faults)
        self.assertIn("entry \"finished\": not CP932", faults[0])
        self.assertIn("entry \"cannot-write\" has no %s", faults[1])

    def test_the_projects_table_holds_no_fault(self):
        self.assertEqual(message_texts.Texts().faults, [])


if __name__ == "__main__":
    unittest.main()
