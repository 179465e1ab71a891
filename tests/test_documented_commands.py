"""The archiver commands that README.md and archiver(1) show, taken from
those files and run in their order on a machine where nothing exists yet
but the parent of the output directory, with their paths moved into a
temporary directory: the documented first run must work as written."""

import os
import re
import shlex
import shutil
import tempfile
import unittest
from pathlib import Path

from e2e import ARCHIVER, SOURCE_DIR, Workspace, run


def readme_commands():
    """The command of the README's cron line."""
    text = (SOURCE_DIR / "README.md").read_text()
    block = re.search(r"^```cron\n(.*?)^```", text, re.S | re.M).group(1)
    lines = [line for line in block.splitlines() if line.strip() and not line.startswith("#")]
    # Five schedule fields, then the command.
    return [line.split(None, 5)[5] for line in lines]


def manual_commands():
    """Every archiver command of the manual page's literal blocks, with its
    continuation lines joined."""
    text = (SOURCE_DIR / "man" / "archiver.1").read_text()
    commands = []
    for block in re.findall(r"^\.Bd -literal[^\n]*\n(.*?)^\.Ed$", text, re.S | re.M):
        block = block.replace("\\e\n", " ").replace("\\e", "\\")
        for line in block.splitlines():
            line = re.sub(r"^(\$ |\S+ \S+ \S+ \S+ \S+ )", "", line.strip())
            if line.startswith("archiver "):
                commands.append(line)
    return commands


def permalink_recipe():
    """The manual's shell line that gives the path of the page by Message-ID
    of "$id"."""
    text = (SOURCE_DIR / "man" / "archiver.1").read_text()
    lines = [line.replace("\\e", "\\") for line in text.splitlines() if "sha256sum" in line]
    assert len(lines) == 1, lines
    return lines[0]


class DocumentedCommands(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="archiver-docs-"))
        self.addCleanup(shutil.rmtree, self.root, True)

    def localize(self, command):
        """The command's argv with the documented system paths moved below
        the temporary directory: the example list stands for every list,
        the source tree's theme for the installed one and for ./mytheme."""
        theme = str(SOURCE_DIR / "templates")
        moved = {"/var/www/": f"{self.root}/www/", "/usr/share/archiver/templates": theme,
                 "./mytheme": theme}
        argv = []
        for arg in shlex.split(command):
            if arg.startswith("/var/lib/lists/"):
                arg = str(SOURCE_DIR / "examples" / "list")
            for old, new in moved.items():
                if arg.startswith(old):
                    arg = new + arg[len(old):]
            argv.append(arg)
        self.assertEqual(argv[0], "archiver")
        return [ARCHIVER, *argv[1:]]

    def test_documented_runs_from_an_empty_web_root(self):
        for name, commands in [("README", readme_commands()), ("archiver(1)", manual_commands())]:
            with self.subTest(name):
                # The cron line runs again and again; a second round must
                # find everything in place and change nothing.
                self.assertTrue(commands, "no archiver command found")
                shutil.rmtree(self.root / "www", ignore_errors=True)
                (self.root / "www" / "lists").mkdir(parents=True)
                mboxes = {}
                for command in commands + commands[-1:]:
                    argv = self.localize(command)
                    p = run(argv)
                    self.assertEqual((p.returncode, p.stderr.decode()), (0, ""), command)
                    out = Path(argv[argv.index("-A") + 1])
                    self.assertTrue((out / "index.html").is_file(), command)
                    self.assertTrue((out / ".db").is_file(), command)
                    if "-M" in argv:
                        mbox = Path(argv[argv.index("-M") + 1])
                        # The first run wrote every mail that has a raw copy
                        # once; later runs find nothing new to append. (Raw
                        # copies lie beside the pages, attachments a level
                        # deeper.)
                        first = mboxes.setdefault(mbox, mbox.read_bytes())
                        self.assertEqual(mbox.read_bytes(), first, command)
                        self.assertEqual(len(re.findall(rb"^From nobody ", first, re.M)),
                                         len(list(out.glob("*/*.txt"))), command)
                self.assertTrue(mboxes, "no documented command keeps an mbox")
    def test_permalink_recipe_finds_the_page(self):
        """The manual's recipe, fed the id that its text says to take from
        each kind of Message-ID header, names the page the run wrote."""
        ws = Workspace()
        self.addCleanup(ws.cleanup)
        # (Message-ID header value, the id the manual says to hash)
        cases = [("<one@example.org>", "one@example.org"),
                 ("<first@example.org> <second@example.org>", "second@example.org"),
                 ("<relay@example.org> (added by a relay)", "relay@example.org"),
                 ("bare@example.org", "bare@example.org")]
        for n, (header, _) in enumerate(cases, start=1):
            ws.add_mail(n, f"From: a@example.org\nMessage-ID: {header}\nSubject: m{n}\n"
                           f"Date: Mon, 6 Mar 2023 10:00:0{n} +0000\n\nHello.\n")
        p = run([ARCHIVER, "-m", ws.list, "-t", SOURCE_DIR / "templates", "-A", ws.out])
        self.assertEqual(p.returncode, 0, p.stderr)
        for n, (header, msgid) in enumerate(cases, start=1):
            with self.subTest(header):
                path = run(["bash", "-c", permalink_recipe()],
                           env=dict(os.environ, id=msgid)).stdout.decode().strip()
                page = ws.out / path
                self.assertTrue(page.is_file(), f"{path} for {msgid}")
                self.assertIn(f"2023-March/{n - 1:06d}.html", page.read_text())


if __name__ == "__main__":
    unittest.main()
