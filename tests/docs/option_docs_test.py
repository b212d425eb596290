#!/usr/bin/env python3
"""A program's options against their documentation.

  option_docs_test.py --exe PROGRAM --list "velmo-option-docs --list sim" \\
                      --man PAGE.1 [--text README.txt ...]

The option table (as velmo-option-docs lists it) against what documents it:
every option has a text, and its entry is in --help, in the manual page's
OPTIONS section and in each --text file (accepted but not documented); and
every option named anywhere in those documents is accepted by the program
(documented but not accepted); and each exit status --help names has its
entry in the manual page's EXIT STATUS section, and no other. A line that starts with another program's
name (an example command) speaks of that program's options and is left out.
Standard library and man only.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import unittest

ARGS = None
LONG = re.compile(r"(?<![\w-])--[a-z0-9](?:[a-z0-9-]*[a-z0-9])?")
SHORT = re.compile(r"(?<![\w-])-[a-zA-Z](?![\w-])")
PROGRAM = re.compile(r"^\s*(?:\$\s+)?(?:\S*/)?(velmo-[a-z-]+)(?:\.exe)?(?:\s|$)")


def table():
    """(synopsis, text) of each option, from the program's table."""
    out = subprocess.run(shlex.split(ARGS.list), capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        synopsis, _, text = line.partition("\t")
        rows.append((synopsis, text))
    return rows


def names(synopsis):
    """The option names a synopsis gives ("-h, --help" gives both)."""
    return LONG.findall(synopsis) + SHORT.findall(synopsis.split(" ")[0])


def rendered_man(path):
    env = dict(os.environ, MANWIDTH="1000", LC_ALL="C.UTF-8", MAN_DISABLE_SECCOMP="1")
    r = subprocess.run(["man", "-l", path], capture_output=True, text=True, env=env, check=True)
    # Hyphens and minus signs as groff may write them.
    return r.stdout.replace("\u2010", "-").replace("\u2212", "-")


def man_sections(text):
    sections, current = {}, None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            current = line.strip()
            sections[current] = []
        elif current:
            sections[current].append(line)
    return sections


def help_text():
    r = subprocess.run([ARGS.exe, "--help"], capture_output=True, text=True, timeout=30,
                       stdin=subprocess.DEVNULL)
    assert r.returncode == 0, "--help: status %d %r" % (r.returncode, r.stderr)
    return r.stdout


def mentioned(text):
    """The option names a document names for this program."""
    own = os.path.basename(ARGS.exe)
    found = set()
    for line in text.splitlines():
        m = PROGRAM.match(line)
        if m and m.group(1) != own:
            continue
        found.update(LONG.findall(line))
        found.update(SHORT.findall(line))
    return found


def accepted(name):
    """Whether the program takes the option: it is parsed, and --help, which
    wins over everything else, ends the program before anything runs."""
    probe = [name + "=probe"] if name.startswith("--") else [name]
    r = subprocess.run([ARGS.exe, *probe, "--help"], capture_output=True, text=True,
                       timeout=30, stdin=subprocess.DEVNULL)
    return "unknown option " + name not in r.stderr


def entry_lines(lines, synopsis):
    """The lines of a synopsis' entry: its own line and what follows it up to
    the next blank line or entry."""
    for i, line in enumerate(lines):
        if line.strip().startswith(synopsis) and line.startswith(" "):
            body = [line.strip()[len(synopsis):].strip()]
            for more in lines[i + 1:]:
                if not more.strip() or LONG.match(more.strip()) or SHORT.match(more.strip()):
                    break
                body.append(more.strip())
            return " ".join(b for b in body if b)
    return None


STATUS = re.compile(r"(?:^|[:,;] )(\d+(?:\+N)?) (?=[a-z])")


def help_statuses(text):
    """The exit statuses --help's "Exit status:" paragraph names; None when
    it has none."""
    paragraph = next((p for p in re.split(r"\n\s*\n", text) if "Exit status:" in p), None)
    if paragraph is None:
        return None
    paragraph = " ".join(paragraph.split("Exit status:", 1)[1].split())
    return set(STATUS.findall(paragraph))


def man_statuses(lines):
    """The statuses the manual page's EXIT STATUS section has an entry for."""
    found = set()
    for line in lines:
        m = re.match(r"^ {7}(\d+(?:\+N)?)(?:\s|$)", line)
        if m:
            found.add(m.group(1))
    return found


class OptionDocs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.table = table()
        cls.help = help_text()
        cls.man = man_sections(rendered_man(ARGS.man))
        cls.texts = {}
        for path in ARGS.text:
            with open(path, encoding="utf-8-sig") as f:
                cls.texts[path] = f.read().replace("\r\n", "\n")

    def test_every_option_has_its_text(self):
        self.assertTrue(self.table, "the table lists no option")
        for synopsis, text in self.table:
            with self.subTest(option=synopsis):
                self.assertTrue(names(synopsis), "a synopsis without an option name")
                self.assertTrue(text.strip(), "%s has no text in the option table" % synopsis)

    def test_every_option_is_documented(self):
        documents = {"--help": self.help.splitlines(),
                     "the manual page's OPTIONS": self.man.get("OPTIONS", [])}
        documents.update({path: text.splitlines() for path, text in self.texts.items()})
        for synopsis, text in self.table:
            for where, lines in documents.items():
                with self.subTest(option=synopsis, document=where):
                    body = entry_lines(lines, synopsis)
                    self.assertIsNotNone(body, "%s is not in %s" % (synopsis, where))
                    self.assertTrue(body, "%s has no text in %s" % (synopsis, where))

    def test_every_exit_status_has_its_entry(self):
        said = help_statuses(self.help)
        if said is None:
            self.skipTest("--help names no exit status")
        self.assertIn("0", said, "the parse of --help's exit statuses found no 0")
        entries = man_statuses(self.man.get("EXIT STATUS", []))
        self.assertEqual(sorted(said - entries), [],
                         "exit statuses of --help without an entry in the manual page")
        self.assertEqual(sorted(entries - said), [],
                         "exit statuses of the manual page that --help does not name")

    def test_every_option_named_is_accepted(self):
        self.assertFalse(accepted("--no-such-option"), "the probe takes anything")
        named = mentioned(self.help) | mentioned("\n".join(sum(self.man.values(), [])))
        for text in self.texts.values():
            named |= mentioned(text)
        for synopsis, _ in self.table:
            named.update(names(synopsis))
        for name in sorted(named):
            with self.subTest(option=name):
                self.assertTrue(accepted(name), "%s is documented but not accepted" % name)


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--list", required=True, help="the command that lists the table")
    ap.add_argument("--man", required=True)
    ap.add_argument("--text", action="append", default=[])
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
