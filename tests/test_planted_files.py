"""Files planted where a run opens one, in the list directory or the output
directory: a FIFO, a directory, or a symbolic link to a file outside. No
run hangs on one or writes through one: it ends with status 1 and a
message naming the file, or goes on without it, and the file outside is
never touched."""

import hashlib
import os
import shutil
import subprocess
import unittest

from e2e import ARCHIVER, SOURCE_DIR, WorkspaceTest, tree_digest
from test_pages import make_mail

THEME = SOURCE_DIR / "templates"

# Every file that a run opens there: what the run reads in the list
# directory, and what it reads and writes in the output directory, among
# them each kind of page and the run's own records. The second run of each
# case archives mail 3, which answers mail 1 (so mail 1's page, its thread's
# pages and its month's indexes are written again).
LIST_FILES = ["index", "desc", "control/listaddress", "control/noarchive",
              "control/nowebarchive", "control/nombox", "archive/3"]
OUTPUT_FILES = [".lock", ".db", ".db-journal", ".unfinished-run", ".unfinished-run.new",
                "index.html", "atom.xml", "2023-May/index.html", "2023-May/subject.html",
                "2023-May/date.html", "2023-May/author.html", "2023-May/000000.html",
                "2023-May/000002.html", "2023-May/000002.txt", "threads/000000.html",
                "threads/000000.mbox", "search/index.json", "search/index.json.new",
                "search/search.js", "search.html"]
KINDS = ["fifo", "directory", "symlink out"]
# The runs that end naming something else than the file: the plain-text copy
# fails with its fixed message and the system's error text, and a list
# address that cannot be read is not the one the database was made for.
MESSAGES = {"2023-May/000002.txt": "archiver: Error(to): ",
            "control/listaddress": "archiver: the database archives the list dev@example.org, not "}


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


class PlantedFiles(WorkspaceTest):
    def setUp(self):
        super().setUp()
        shutil.rmtree(self.ws.templates)
        shutil.copytree(THEME, self.ws.templates)
        self.ws.write("list/control/listaddress", "dev@example.org\n")
        self.ws.write("list/desc", "A list\n")
        self.mbox = self.ws.root / "list.mbox"
        self.outside = self.ws.root / "outside.txt"

    def archive(self):
        cmd = [ARCHIVER, "-m", self.ws.list, "-t", self.ws.templates, "-A", self.ws.out,
               "-M", self.mbox]
        return subprocess.run([str(c) for c in cmd], capture_output=True, timeout=10,
                              env=dict(os.environ, TZ="UTC"))

    def add(self, n, reply_to=None):
        headers = [f"In-Reply-To: <m{reply_to}@example.org>"] if reply_to else []
        self.ws.add_mail(n, make_mail(f"m{n}@example.org", f"0{n + 1} May 2023 10:00:00 +0000",
                                      f"mail {n}", headers=headers))

    def plant(self, path, kind):
        if path.is_dir() and not path.is_symlink():
            shutil.rmtree(path)
        elif path.exists() or path.is_symlink():
            path.unlink()
        path.parent.mkdir(parents=True, exist_ok=True)
        if kind == "fifo":
            os.mkfifo(path)
        elif kind == "directory":
            path.mkdir()
        else:
            os.symlink(self.outside, path)

    def test_no_run_hangs_or_writes_through_a_planted_file(self):
        for where, names in (("list", LIST_FILES), ("out", OUTPUT_FILES)):
            for name in names:
                for kind in KINDS:
                    with self.subTest(f"{where}/{name}", kind=kind):
                        self.check(where, name, kind)

    def check(self, where, name, kind):
        for d in (self.ws.out, self.ws.list):
            shutil.rmtree(d, ignore_errors=True)
        (self.ws.list / "archive").mkdir(parents=True)
        self.ws.write("list/desc", "A list\n")
        self.ws.write("list/control/listaddress", "dev@example.org\n")
        self.mbox.unlink(missing_ok=True)
        self.outside.write_text("outside\n")
        self.add(1)
        self.add(2)
        p = self.archive()
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.add(3, reply_to=1)
        path = self.ws.root / where / name
        self.plant(path, kind)
        try:
            p = self.archive()
        except subprocess.TimeoutExpired:
            self.fail("the run hangs")
        stderr = p.stderr.decode(errors="replace")
        self.assertEqual(digest(self.outside), digest_of_outside(), stderr)
        self.assertEqual(self.outside.stat().st_nlink, 1)
        self.assertIn(p.returncode, (0, 1), stderr)
        if p.returncode == 1:
            self.assertIn(MESSAGES.get(name, os.path.basename(name)), stderr)
        # A later run once the planted file is gone finishes the site.
        self.plant(path, "directory")
        path.rmdir()
        if name == "index":
            self.ws.write("list/index", "3\n")
        if name == "desc":
            self.ws.write("list/desc", "A list\n")
        if name == "control/listaddress":
            self.ws.write("list/control/listaddress", "dev@example.org\n")
        if name == "archive/3":
            self.add(3, reply_to=1)
        p = self.archive()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue((self.ws.out / "2023-May" / "000002.html").is_file())


def digest_of_outside():
    return hashlib.sha256(b"outside\n").hexdigest()


if __name__ == "__main__":
    unittest.main()
