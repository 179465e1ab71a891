"""Runs that stop half-way: a run killed with SIGKILL at many points (in the
import, the page pass, the indexes) and then run again as cron would, with
the same plain command, must leave the same site, database and mbox as a run
that was never interrupted; and a second run started while one is busy on
the same output directory must fail without harming the first."""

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

    def __init__(self, count, months):
        self.root = Path(tempfile.mkdtemp(prefix="archiver-crash-"))
        self.list = self.root / "list"
        subprocess.run(["python3", str(GENERATE), str(self.list), str(count),
                        "--months", str(months), "--seed", "7"],
                       check=True, capture_output=True)
        self.count = count

    def set_index(self, n):
        (self.list / "index").write_text(f"{n}\n")

    def command(self, name):
        out = self.root / name
        return [str(ARCHIVER), "-m", str(self.list), "-t", str(SOURCE_DIR / "templates"),
                "-A", str(out), "-M", str(self.root / f"{name}.mbox")], out

    def run(self, name):
        cmd, out = self.command(name)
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


class KilledRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lists = Lists(400, 4)

    @classmethod
    def tearDownClass(cls):
        cls.lists.cleanup()

    def reference(self, name, steps):
        """Runs the index steps without interruption; returns the site digest
        and the mbox, and the time the last step took."""
        elapsed = 0.0
        for n in steps:
            self.lists.set_index(n)
            start = time.monotonic()
            p, out = self.lists.run(name)
            elapsed = time.monotonic() - start
            self.assertEqual(p.returncode, 0, p.stderr)
        return site_digest(out), self.lists.mbox(name), elapsed

    def kill_and_recover(self, name, steps, delay):
        """Runs the steps, killing the last one after `delay` seconds, then
        runs the last step again to completion."""
        for n in steps[:-1]:
            self.lists.set_index(n)
            p, _ = self.lists.run(name)
            self.assertEqual(p.returncode, 0, p.stderr)
        self.lists.set_index(steps[-1])
        cmd, out = self.lists.command(name)
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        p, out = self.lists.run(name)
        self.assertEqual(p.returncode, 0, p.stderr)
        return out

    def check_kills(self, steps):
        ref_site, ref_mbox, elapsed = self.reference("ref", steps)
        self.assertFalse(any(k.startswith(".unfinished") for k in ref_site))
        delays = [0.0, 0.002, 0.005] + [elapsed * k / 12 for k in range(1, 13)]
        for i, delay in enumerate(delays):
            with self.subTest(delay=round(delay, 4)):
                name = f"run{len(steps)}-{i}"
                out = self.kill_and_recover(name, steps, delay)
                self.assertEqual(integrity(out), "ok")
                got = site_digest(out)
                self.assertEqual(sorted(set(ref_site) ^ set(got)), [])
                self.assertEqual([k for k in ref_site if ref_site[k] != got[k]], [])
                self.assertEqual(self.lists.mbox(name), ref_mbox)

    def test_killed_first_run(self):
        self.check_kills([self.lists.count])

    def test_killed_incremental_run(self):
        self.check_kills([300, self.lists.count])


class OverlappingRuns(unittest.TestCase):
    def setUp(self):
        self.lists = Lists(3000, 6)
        self.addCleanup(self.lists.cleanup)

    def test_second_run_fails_and_first_completes(self):
        ref, ref_out = self.lists.run("ref")
        self.assertEqual(ref.returncode, 0, ref.stderr)
        cmd, out = self.lists.command("busy")
        for stage, ready in [("import", lambda: (out / ".unfinished-run").exists()),
                             ("pages", lambda: any(out.glob("*/000100.html")))]:
            with self.subTest(stage):
                shutil.rmtree(out, ignore_errors=True)
                first = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 60
                while not ready() and first.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.001)
                self.assertIsNone(first.poll(), "the first run ended before the second began")
                second = subprocess.run(cmd, capture_output=True, timeout=60)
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
