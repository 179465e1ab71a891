"""Runs that meet another run, an earlier run's leftovers, a full disk or a
template without bounds: the site, the database and the mbox stay whole,
and what an interrupted run owed is delivered by a later one."""

import fcntl
import os
import re
import resource
import shutil
import signal
import sqlite3
import subprocess
import unittest

from e2e import ARCHIVER, SOURCE_DIR, WorkspaceTest, run, tree_digest
from test_pages import make_mail

THEME = SOURCE_DIR / "templates"


def site(out):
    """The site's files and their contents, without the database."""
    return {k: v for k, v in tree_digest(out).items() if not k.startswith(".db")}


class Fixture(WorkspaceTest):
    """A list of mails in two months, archived with the default theme."""

    def setUp(self):
        super().setUp()
        shutil.rmtree(self.ws.templates)
        shutil.copytree(THEME, self.ws.templates)
        self.mbox = self.ws.root / "list.mbox"
        self.add(1, "02 May 2023", "first")
        self.add(2, "03 May 2023", "second")

    def add(self, n, day, subject, reply_to=None):
        """Mail n, sent on `day` ("02 May 2023") at 10:00 UTC."""
        headers = [f"In-Reply-To: <m{reply_to}@example.org>"] if reply_to else []
        self.ws.add_mail(n, make_mail(f"m{n}@example.org", f"{day} 10:00:00 +0000", subject,
                                      headers=headers))

    def archive(self, *opts, mbox=True, **kw):
        cmd = [ARCHIVER, *opts, "-m", self.ws.list, "-t", self.ws.templates, "-A", self.ws.out]
        if mbox:
            cmd += ["-M", self.mbox]
        return subprocess.run([str(c) for c in cmd], capture_output=True, timeout=120, **kw)

    def ok(self, *opts, **kw):
        p = self.archive(*opts, **kw)
        self.assertEqual((p.returncode, p.stderr), (0, b""))

    def reference(self, *opts):
        """The site and mbox of one uninterrupted run over a copy of the list."""
        out, mbox = self.ws.root / "ref", self.ws.root / "ref.mbox"
        shutil.rmtree(out, ignore_errors=True)
        mbox.unlink(missing_ok=True)
        p = run([ARCHIVER, *opts, "-m", self.ws.list, "-t", self.ws.templates, "-A", out,
                 "-M", mbox])
        self.assertEqual(p.returncode, 0, p.stderr)
        return site(out), mbox.read_bytes()


class RunLock(Fixture):
    def test_a_second_run_touches_nothing_while_the_lock_is_held(self):
        self.ok()
        db, mbox = (self.ws.out / ".db").read_bytes(), self.mbox.read_bytes()
        before = site(self.ws.out)
        self.add(3, "01 Jun 2023", "third")
        with open(self.ws.out / ".lock", "a") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            for opts in (["-a"], [], ["-r"], ["-I"]):
                with self.subTest(opts=opts):
                    p = self.archive(*opts)
                    self.assertEqual(p.returncode, 1)
                    self.assertIn(b"database is locked", p.stderr)
                    self.assertEqual((self.ws.out / ".db").read_bytes(), db)
                    self.assertEqual(self.mbox.read_bytes(), mbox)
                    self.assertEqual(site(self.ws.out), before)
        self.ok()  # the lock is free again
        self.assertEqual((site(self.ws.out), self.mbox.read_bytes()), self.reference())


class StaleJournal(Fixture):
    def test_a_journal_without_header_is_removed(self):
        self.ok()
        for leftover in (b"", bytes(4616)):
            with self.subTest(size=len(leftover)):
                (self.ws.out / ".db-journal").write_bytes(leftover)
                self.ok()  # nothing new: the run writes nothing to the database
                self.assertFalse((self.ws.out / ".db-journal").exists())
                con = sqlite3.connect(self.ws.out / ".db")
                self.assertEqual(con.execute("PRAGMA integrity_check").fetchone()[0], "ok")
                self.assertEqual(con.execute("select count(*) from mails").fetchone()[0], 2)
                con.close()


def block_month(out, folder):
    """Makes the pages of a month impossible to create: a file where its
    folder belongs. Returns the function that clears the way again."""
    (out / folder).write_text("in the way\n")
    return lambda: (out / folder).unlink()


class OwedMboxEntries(Fixture):
    """A run that ends after its import owes the mbox the entries it did not
    append; runs without the mbox must keep that debt for a later run."""

    def test_debt_survives_runs_without_the_mbox(self):
        for variant in ("no -M", "control/nombox"):
            with self.subTest(variant):
                shutil.rmtree(self.ws.out, ignore_errors=True)
                self.mbox.unlink(missing_ok=True)
                (self.ws.list / "control" / "nombox").unlink(missing_ok=True)
                self.ws.write("list/index", "2\n")
                self.ok()
                # Mail 3 opens June; its page cannot be written, so the run
                # stops after storing it and before its mbox entry.
                self.add(3, "01 Jun 2023", "third", reply_to=1)
                clear = block_month(self.ws.out, "2023-June")
                p = self.archive()
                self.assertEqual(p.returncode, 1)
                self.assertIn(b"failed to create", p.stderr)
                clear()
                # A run without the mbox finishes the pages only, and a new
                # mail meanwhile is not the mbox's (no run with it saw it).
                self.add(4, "02 Jun 2023", "fourth")
                if variant == "no -M":
                    self.ok(mbox=False)
                else:
                    self.ws.write("list/control/nombox", "")
                    self.ok()
                    (self.ws.list / "control" / "nombox").unlink()
                self.assertTrue((self.ws.out / ".unfinished-run").exists())
                self.add(5, "03 Jun 2023", "fifth")
                self.ok()
                self.assertFalse((self.ws.out / ".unfinished-run").exists())
                subjects = re.findall(rb"(?m)^Subject: (.*)$", self.mbox.read_bytes())
                self.assertEqual(subjects, [b"first", b"second", b"third", b"fifth"])
                self.assertEqual(site(self.ws.out), self.reference()[0])


class UnwritableRecord(Fixture):
    def test_mbox_is_not_cut_when_the_record_cannot_be_written(self):
        # A directory where the record belongs reads as a record asking for
        # every mbox entry again, and it cannot be replaced: each run fails
        # before it changes anything, and the mbox keeps its entries.
        self.ok()
        mbox, before = self.mbox.read_bytes(), site(self.ws.out)
        (self.ws.out / ".unfinished-run").mkdir()
        self.add(3, "01 Jun 2023", "third")
        for opts in ([], ["-r"], ["-I"]):
            with self.subTest(opts=opts):
                p = self.archive(*opts)
                self.assertEqual(p.returncode, 1)
                self.assertIn(b".unfinished-run", p.stderr)
                self.assertEqual(self.mbox.read_bytes(), mbox)
        (self.ws.out / ".unfinished-run").rmdir()
        (self.ws.out / ".unfinished-run.new").unlink(missing_ok=True)
        self.ok()
        self.assertEqual((site(self.ws.out), self.mbox.read_bytes()), self.reference())
        self.assertNotEqual(site(self.ws.out), before)


def untraced_leaks():
    """The environment for a program run under strace: the leak checker of
    a sanitizer build cannot work under ptrace, so it is turned off."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


class Durability(Fixture):
    def test_writes_are_on_disk_before_the_record_goes(self):
        if shutil.which("strace") is None:
            if os.environ.get("CI"):
                raise AssertionError("strace missing (scripts/install-deps) and CI is set")
            self.skipTest("strace is not installed")
        self.ok()
        self.add(3, "01 Jun 2023", "third")
        trace = self.ws.root / "trace"
        cmd = [ARCHIVER, "-m", self.ws.list, "-t", self.ws.templates, "-A", self.ws.out,
               "-M", self.mbox]
        p = subprocess.run(["strace", "-f", "-o", str(trace), "-e",
                            "trace=openat,fdatasync,syncfs,unlinkat", *map(str, cmd)],
                           capture_output=True, timeout=120, env=untraced_leaks())
        self.assertEqual(p.returncode, 0, p.stderr)
        calls = trace.read_text().splitlines()
        mbox_fd = next(re.search(r"= (\d+)$", c).group(1) for c in calls
                       if "list.mbox" in c and "openat" in c)
        order = [i for i, c in enumerate(calls) if f"fdatasync({mbox_fd})" in c]
        synced = [i for i, c in enumerate(calls) if "syncfs(" in c and c.endswith("= 0")]
        removed = [i for i, c in enumerate(calls) if '".unfinished-run"' in c and "unlinkat" in c]
        self.assertEqual(len(removed), 1, calls)
        self.assertTrue(order and order[-1] < removed[0], calls)
        self.assertTrue(synced and synced[-1] < removed[0], calls)


def file_size_limit(limit):
    """preexec_fn: writes past `limit` bytes fail with EFBIG, as on a full
    disk, instead of raising SIGXFSZ."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class FullDisk(Fixture):
    """-r and -I rewrite pages in place; one cut short by a full disk is
    written whole by the next plain run."""

    def test_next_run_repairs_torn_pages(self):
        padding = "<!-- " + "x" * 300_000 + " -->\n"
        for opt, template, page in (("-r", "mail.tpl", "2023-May/000000.html"),
                                    ("-I", "monthly_index.tpl", "2023-May/index.html")):
            with self.subTest(opt):
                shutil.rmtree(self.ws.out, ignore_errors=True)
                shutil.rmtree(self.ws.templates)
                shutil.copytree(THEME, self.ws.templates)
                self.ok(mbox=False)
                path = self.ws.templates / template
                path.write_text(path.read_text().replace("</body>", padding + "</body>"))
                p = self.archive(opt, mbox=False, preexec_fn=file_size_limit(200_000))
                self.assertEqual(p.returncode, 1)
                self.assertIn(b"failed to write", p.stderr)
                torn = (self.ws.out / page).read_bytes()
                self.assertFalse(torn.rstrip().endswith(b"</html>"))
                self.ok(mbox=False)
                self.assertFalse((self.ws.out / ".unfinished-run").exists())
                self.assertEqual(site(self.ws.out), self.reference()[0])

    def test_search_index_that_cannot_be_written_ends_the_run(self):
        # The search index is written on a thread of its own: its failure
        # must still end the run with its message and status, and leave an
        # index that the next run completes. Twelve small mails whose words
        # share their first two letters fill shards of up to about 16 KB. The
        # run's files are limited to a size between the largest file of the
        # theme without its feed and that shard, so that the largest shard, and
        # nothing written on another thread, meets the limit.
        (self.ws.templates / "atom.tpl").unlink()
        words = [f"qq{n:05d}".translate(str.maketrans("0123456789", "abcdefghij"))
                 for n in range(2800)]
        for n in range(1, 13):
            self.ws.add_mail(n, make_mail(f"w{n}@example.org", f"{n:02d} Jun 2023 10:00:00 +0000",
                                          f"words {n}", body=" ".join(words[n - 1::12]) + "\n"))
        self.ok(mbox=False)
        shard = max((self.ws.out / "search").rglob("*.bin"), key=lambda f: f.stat().st_size)
        largest = max(f.stat().st_size for f in self.ws.out.rglob("*")
                      if f.is_file() and f.name != ".db" and "search" not in f.parts)
        self.assertGreater(shard.stat().st_size, largest + 4_000)
        limit = (largest + shard.stat().st_size) // 2
        p = self.archive("-r", mbox=False, preexec_fn=file_size_limit(limit))
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertRegex(p.stderr, rb"^archiver: search: cannot write '[^']+': File too large\n$")
        self.ok(mbox=False)
        self.assertFalse((self.ws.out / ".unfinished-run").exists())
        self.assertEqual(site(self.ws.out), self.reference()[0])


class PageTooLarge(Fixture):
    def test_a_loop_without_bound_ends_the_run(self):
        self.ok()
        before = site(self.ws.out)
        path = self.ws.templates / "mail.tpl"
        path.write_text(path.read_text().replace(
            "</body>", "{{#range:i=0,1000000000000}}0123456789abcdef{{/range}}</body>"))
        self.add(3, "04 May 2023", "third")
        p = self.archive()
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr, rb"page too large: '2023-May/000002.html' from 'mail.tpl'")
        self.assertFalse((self.ws.out / "2023-May" / "000002.html").exists())
        self.assertEqual({k for k in before if k != ".unfinished-run"} - set(site(self.ws.out)),
                         set())


if __name__ == "__main__":
    unittest.main()
