"""The mail database and the confinement as whole runs see them: a fresh
database, the migration of an older one, the reset, runs that must stop on
a database they cannot use without losing anything, and a run confined
while its working directory is elsewhere."""

import ctypes
import os
import shutil
import sqlite3
import tempfile
import unittest
from datetime import datetime, timezone
from email.utils import format_datetime

from e2e import ARCHIVER, SOURCE_DIR, WorkspaceTest, run, tree_digest

MAIL = """From: {name} <{user}@example.org>
To: list@example.org
Subject: {subject}
Date: {date}
Message-ID: <{msgid}@example.org>
{extra}
Body of {subject}.
"""

COLUMNS = ["name", "email", "msgid", "subject", "date", "listid", "reference", "idx", "spam"]

NOBODY = 65534


def landlock_available():
    """Whether the kernel offers Landlock to this process: the archiver
    confines itself exactly when it does."""
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.syscall(444, None, 0, 1) >= 0


class DatabaseRuns(WorkspaceTest):
    def setUp(self):
        super().setUp()
        shutil.copytree(SOURCE_DIR / "templates", self.ws.templates, dirs_exist_ok=True)
        self.add_mails(3)

    def add_mails(self, count, first=1):
        for n in range(first, first + count):
            extra = f"In-Reply-To: <m{n - 1}@example.org>\n" if n > 1 else ""
            self.ws.add_mail(n, MAIL.format(name=f"Sender {n}", user=f"s{n}", subject=f"Mail {n}",
                                            date=format_datetime(datetime(2023, 5, n, 10, tzinfo=timezone.utc)),
                                            msgid=f"m{n}", extra=extra))

    def argv(self, *extra, archiver=ARCHIVER):
        ws = self.ws
        return [archiver, *extra, "-m", ws.list, "-t", ws.templates, "-A", ws.out,
                "-M", ws.root / "mbox"]

    def go(self, *extra, archiver=ARCHIVER, **kw):
        env = dict(os.environ, TZ="UTC")
        return run(self.argv(*extra, archiver=archiver), env=env, **kw)

    def db(self):
        con = sqlite3.connect(self.ws.out / ".db")
        self.addCleanup(con.close)
        return con

    def assertRunOk(self, p):
        self.assertEqual((p.returncode, p.stderr.decode()), (0, ""))

    def test_fresh_database_in_the_output_directory_whatever_the_cwd(self):
        cwd = tempfile.mkdtemp(prefix="archiver-cwd-")
        self.addCleanup(shutil.rmtree, cwd, True)
        self.assertRunOk(self.go(cwd=cwd))
        self.assertEqual(os.listdir(cwd), [])
        self.assertFalse((self.ws.out / ".db-journal").exists())
        con = self.db()
        self.assertEqual(con.execute("PRAGMA user_version").fetchone(), (5,))
        self.assertEqual([r[1] for r in con.execute("PRAGMA table_info(mails)")], COLUMNS)
        self.assertEqual(con.execute("select idx, msgid, reference from mails order by idx").fetchall(),
                         [(1, "m1@example.org", None), (2, "m2@example.org", "m1@example.org"),
                          (3, "m3@example.org", "m2@example.org")])
        self.assertEqual(con.execute("select ym, count from summary").fetchall(), [("2023-05", 3)])
        self.assertTrue((self.ws.out / "index.html").is_file())

    @unittest.skipUnless(landlock_available(), "no Landlock in this kernel")
    def test_confined_runs_keep_working(self):
        # A first run, a run with new mails, a pages-only run and a reset:
        # every kind of write below the output directory, all confined.
        self.assertRunOk(self.go())
        self.add_mails(2, first=4)
        self.assertRunOk(self.go())
        self.assertRunOk(self.go("-r"))
        before = tree_digest(self.ws.out)
        self.assertRunOk(self.go("-a"))
        con = self.db()
        self.assertEqual(con.execute("select count(*) from mails").fetchone(), (5,))
        self.assertEqual(con.execute("select ym, count from summary").fetchall(), [("2023-05", 5)])
        after = tree_digest(self.ws.out)
        self.assertEqual(sorted(after), sorted(before))
        self.assertEqual(len(list((self.ws.root / "mbox").read_bytes().split(b"\nFrom "))), 5)

    def test_version_zero_database_migrates_with_its_rows(self):
        self.ws.out.mkdir()
        con = sqlite3.connect(self.ws.out / ".db")
        con.executescript("""
            create table mails (name, email, msgid UNIQUE, subject, date datetime, listid,
                                reference, idx UNIQUE, spam BOOLEAN default false, content, charset);
            insert into mails values ('Old One', 'o1@example.org', 'm1@example.org', 'Mail 1',
                                      '2023-04-30 22:00:00', NULL, NULL, 1, 0, 'body', 'utf-8');
            insert into mails values ('Old Two', 'o2@example.org', 'm2@example.org', 'Mail 2',
                                      '2023-05-02 10:00:00', NULL, 'm1@example.org', 2, 0, 'body',
                                      'iso-8859-1');
        """)
        con.commit()
        con.close()
        self.assertRunOk(self.go())
        con = self.db()
        self.assertEqual(con.execute("PRAGMA user_version").fetchone(), (5,))
        self.assertEqual([r[1] for r in con.execute("PRAGMA table_info(mails)")], COLUMNS)
        self.assertEqual(con.execute("select idx, email, date from mails order by idx").fetchall(),
                         [(1, "o1@example.org", "2023-04-30 22:00:00"),
                          (2, "o2@example.org", "2023-05-02 10:00:00"),
                          (3, "s3@example.org", "2023-05-03 10:00:00")])
        # The counts come from the rows kept, then from the mail imported.
        self.assertEqual(con.execute("select ym, count from summary order by ym").fetchall(),
                         [("2023-04", 1), ("2023-05", 2)])

    def stored_database(self):
        """The output directory after a good run, and the bytes of what a
        failed run must leave alone."""
        self.assertRunOk(self.go())
        self.add_mails(1, first=4)
        db = (self.ws.out / ".db").read_bytes()
        return db, tree_digest(self.ws.out), tree_digest(self.ws.list), (self.ws.root / "mbox").read_bytes()

    def assertNothingLost(self, p, message, kept):
        db, out, lst, mbox = kept
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertRegex(p.stderr.decode(), message)
        self.assertTrue((self.ws.out / ".db").read_bytes() == db, "the database changed")
        self.assertEqual(tree_digest(self.ws.out), out)
        self.assertEqual(tree_digest(self.ws.list), lst)
        self.assertEqual((self.ws.root / "mbox").read_bytes(), mbox)

    def test_unusable_database_ends_the_run_with_nothing_lost(self):
        db, out, lst, mbox = self.stored_database()
        page = 4096
        newer = bytearray(db)
        newer[60:64] = (6).to_bytes(4, "big")  # user_version
        damaged = bytearray(db)
        for start in range(page, len(db), page):
            damaged[start:start + 8] = b"\xff" * 8
        cases = [
            ("not a database", b"These are not the pages of a database.\n" * 200,
             r"^archiver: Impossible to create table: 'file is not a database'\n$"),
            ("damaged schema", db[:100] + bytes(page - 100) + db[page:],
             r"^archiver: Impossible to create table: 'database disk image is malformed'\n$"),
            ("damaged pages", bytes(damaged),
             r"^archiver: invalid sql: database disk image is malformed\n$"),
            ("newer version", bytes(newer),
             r"^archiver: DB migration failed: database version 6 is newer than 5\n$"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                (self.ws.out / ".db").write_bytes(data)
                kept = (data, tree_digest(self.ws.out), lst, mbox)
                self.assertNothingLost(self.go(), message, kept)

    def test_read_only_database(self):
        kept = self.stored_database()
        db_path = self.ws.out / ".db"
        os.chmod(db_path, 0o444)
        kw = {}
        if os.geteuid() == 0:
            # root writes whatever the mode: run as an ordinary user. That
            # user runs a copy of the binary inside the workspace, since the
            # build tree may sit below a directory only its owner can enter
            # (a clone in /root).
            archiver = self.ws.root / "bin" / "archiver"
            archiver.parent.mkdir()
            shutil.copy2(ARCHIVER, archiver)
            for p in [self.ws.root, *self.ws.root.rglob("*")]:
                os.chown(p, NOBODY, NOBODY, follow_symlinks=False)
            kw = {"archiver": archiver, "user": NOBODY, "group": NOBODY, "extra_groups": []}
        p = self.go(**kw)
        self.assertNothingLost(
            p, r"^archiver: Unable to open or create sqlite database: Permission denied\n$", kept)

    def test_database_locked_by_another_run(self):
        kept = self.stored_database()
        cases = [
            # Another run committing: even reading is blocked.
            ("exclusive", "BEGIN EXCLUSIVE",
             r"^archiver: Impossible to create table: 'database is locked'\n$"),
            # Another run in the middle of its import: the first write fails.
            ("reserved", "BEGIN IMMEDIATE", r"database is locked"),
        ]
        for name, begin, message in cases:
            with self.subTest(name):
                other = sqlite3.connect(self.ws.out / ".db", isolation_level=None)
                try:
                    other.execute(begin)
                    p = self.go()
                finally:
                    other.rollback()
                    other.close()
                self.assertNothingLost(p, message, kept)


if __name__ == "__main__":
    unittest.main()
