"""Runs that stop half-way: a run killed with SIGKILL at many points (in the
import, the page pass, the indexes) and then run again as cron would, with
the same plain command, must leave the same site (the search index byte for
byte among it), database and mbox as a run that was never interrupted; and a
second run started while one is busy on the same output directory must fail
without harming the first."""

import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from e2e import ARCHIVER, SOURCE_DIR, tree_digest

GENERATE = SOURCE_DIR / "bench" / "generate"


def site_digest(out):
    """The site's files and their contents, without the database itself."""
    return {k: v for k, v in tree_digest(out).items() if not k.startswith(".db")}


class Lists:
    """One generated list, kept for the whole test class, and archiver runs
    over it into fresh output directories."""

    def __init__(self, count, months, month_page_mails=None):
        self.root = Path(tempfile.mkdtemp(prefix="archiver-crash-"))
        self.list = self.root / "list"
        # The default theme, or a copy of it that cuts months into pages of
        # month_page_mails.
        self.templates = SOURCE_DIR / "templates"
        if month_page_mails:
            self.templates = self.root / "templates"
            shutil.copytree(SOURCE_DIR / "templates", self.templates)
            (self.templates / "theme.conf").write_text(f"month_page_mails {month_page_mails}\n")
        subprocess.run(["python3", str(GENERATE), str(self.list), str(count),
                        "--months", str(months), "--seed", "7"],
                       check=True, capture_output=True)
        self.count = count

    def set_index(self, n):
        (self.list / "index").write_text(f"{n}\n")

    def command(self, name, mbox=True, opts=()):
        out = self.root / name
        cmd = [str(ARCHIVER), *opts, "-m", str(self.list), "-t", str(self.templates),
               "-A", str(out)]
        if mbox:
            cmd += ["-M", str(self.root / f"{name}.mbox")]
        return cmd, out

    def run(self, name, mbox=True, opts=()):
        cmd, out = self.command(name, mbox, opts)
        p = subprocess.run(cmd, capture_output=True, timeout=300)
        return p, out

    def mbox(self, name):
        return (self.root / f"{name}.mbox").read_bytes()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def integrity(out):
    con = sqlite3.connect(out / ".db")
    try:
        return con.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        con.close()


class Step:
    """One run of a sequence: the list's index, whether the run has the
    mbox (-M), and whether it is killed."""

    def __init__(self, index, mbox=True, killed=False):
        self.index, self.mbox, self.killed = index, mbox, killed


class KilledRunChecks(unittest.TestCase):
    """Sequences of runs over cls.lists, some killed, against the same
    sequences uninterrupted."""
    lists = None

    @classmethod
    def tearDownClass(cls):
        cls.lists.cleanup()

    def reference(self, name, steps):
        """Runs the steps that are not killed without interruption; returns
        the site digest, the mbox, and the time each step took."""
        elapsed = []
        for step in steps:
            self.lists.set_index(step.index)
            start = time.monotonic()
            p, out = self.lists.run(name, step.mbox)
            elapsed.append(time.monotonic() - start)
            self.assertEqual(p.returncode, 0, p.stderr)
        return site_digest(out), self.lists.mbox(name), elapsed

    def run_killed(self, name, steps, delay, from_record):
        """Runs the steps, killing the killed ones after `delay` seconds (with
        `from_record`, seconds after the run has written its record of an
        unfinished run: a run killed before that has done nothing)."""
        out = None
        for step in steps:
            self.lists.set_index(step.index)
            if not step.killed:
                p, out = self.lists.run(name, step.mbox)
                self.assertEqual(p.returncode, 0, p.stderr)
                continue
            cmd, out = self.lists.command(name, step.mbox)
            record = out / ".unfinished-run"
            earlier = record.stat().st_ino if record.exists() else None
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while from_record and proc.poll() is None:
                try:
                    if record.stat().st_ino != earlier:
                        break
                except FileNotFoundError:
                    pass
                time.sleep(0.0002)
            time.sleep(delay)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        return out

    def check_kills(self, steps, reference_steps, from_record=False):
        """Each killed sequence must end as the reference sequence does."""
        ref_site, ref_mbox, elapsed = self.reference(f"ref{len(steps)}", reference_steps)
        self.assertFalse(any(k.startswith(".unfinished") for k in ref_site))
        # The outputs that only some themes ask for are part of the site.
        self.assertIn("atom.xml", ref_site)
        self.assertTrue(any(k.startswith("msgid/") and k.endswith(".html") for k in ref_site))
        longest = max(elapsed)
        delays = [0.0, 0.002, 0.005] + [longest * k / 12 for k in range(1, 13)]
        for i, delay in enumerate(delays):
            with self.subTest(delay=round(delay, 4)):
                name = f"run{len(steps)}-{i}"
                out = self.run_killed(name, steps, delay, from_record)
                self.assertEqual(integrity(out), "ok")
                self.assertFalse((out / ".db-journal").exists())
                got = site_digest(out)
                self.assertEqual(sorted(set(ref_site) ^ set(got)), [])
                self.assertEqual([k for k in ref_site if ref_site[k] != got[k]], [])
                self.assertEqual(self.lists.mbox(name), ref_mbox)



class KilledRuns(KilledRunChecks):
    @classmethod
    def setUpClass(cls):
        cls.lists = Lists(400, 4)

    def test_killed_first_run(self):
        n = self.lists.count
        self.check_kills([Step(n, killed=True), Step(n)], [Step(n)])

    def test_killed_incremental_run(self):
        n = self.lists.count
        self.check_kills([Step(300), Step(n, killed=True), Step(n)], [Step(300), Step(n)])

    def test_runs_without_the_mbox_between_killed_ones(self):
        # The mbox entries that a killed run did not append are appended by
        # the next run with the mbox, and only those: the mails of runs
        # without it get none, as in the uninterrupted sequence. (A run
        # killed before its record exists has changed nothing, and its mails
        # are then those of the next run, which has no mbox.)
        n = self.lists.count
        self.check_kills(
            [Step(200), Step(300, killed=True), Step(350, mbox=False), Step(n, killed=True),
             Step(n, mbox=False), Step(n)],
            [Step(200), Step(300), Step(350, mbox=False), Step(n)], from_record=True)


class KilledRunsInPagedMonths(KilledRunChecks):
    """Months of 100 mails cut into pages of 30: a killed run leaves the
    pages, their links and the mail pages' links to them as an
    uninterrupted one."""

    @classmethod
    def setUpClass(cls):
        cls.lists = Lists(400, 4, month_page_mails=30)

    def test_killed_incremental_run(self):
        n = self.lists.count
        self.check_kills([Step(300), Step(n, killed=True), Step(n)], [Step(300), Step(n)])
        # The uninterrupted sequence (check_kills names it) made pages.
        self.assertTrue(list((self.lists.root / "ref3").glob("*/index-3.html")))


class OverlappingRuns(unittest.TestCase):
    def setUp(self):
        self.lists = Lists(3000, 6)
        self.addCleanup(self.lists.cleanup)

    def test_second_run_fails_and_first_completes(self):
        ref, ref_out = self.lists.run("ref")
        self.assertEqual(ref.returncode, 0, ref.stderr)
        # A second run, with -a or not, beside a busy first one (with -a or
        # not) must touch nothing: -a would delete the database and empty
        # the mbox under the first run's feet.
        for first_opts, second_opts in [((), ()), ((), ("-a",)), (("-a",), ())]:
            first_cmd, out = self.lists.command("busy", opts=first_opts)
            second_cmd, _ = self.lists.command("busy", opts=second_opts)
            for stage, ready in [("import", lambda: (out / ".unfinished-run").exists()),
                                 ("pages", lambda: any(out.glob("*/000100.html")))]:
                with self.subTest(stage=stage, first=first_opts, second=second_opts):
                    shutil.rmtree(out, ignore_errors=True)
                    (self.lists.root / "busy.mbox").unlink(missing_ok=True)
                    first = subprocess.Popen(first_cmd, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE)
                    deadline = time.monotonic() + 60
                    while not ready() and first.poll() is None and time.monotonic() < deadline:
                        time.sleep(0.001)
                    self.assertIsNone(first.poll(), "the first run ended before the second began")
                    second = subprocess.run(second_cmd, capture_output=True, timeout=60)
                    still_busy = first.poll() is None
                    _, err = first.communicate(timeout=300)
                    self.assertTrue(still_busy)
                    self.assertEqual(second.returncode, 1)
                    self.assertIn(b"database is locked", second.stderr)
                    self.assertEqual((first.returncode, err), (0, b""))
                    self.assertEqual(site_digest(out), site_digest(ref_out))
                    self.assertEqual(self.lists.mbox("busy"), self.lists.mbox("ref"))


if __name__ == "__main__":
    unittest.main()
