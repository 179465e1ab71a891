"""The archiver over each corpus list with every thread on (page writers,
mail heads and raw mails read ahead, the search index's thread), in a
ThreadSanitizer build: a first run over half the list, a second over the
rest, -r and -I. Any data race it reports fails the run (ThreadSanitizer's
exit status) and is shown. Runs only in the build of `make check-tsan`,
which sets ARCHIVER_THREAD_SANITIZER; elsewhere the same runs are the
corpus tests' own."""

import os
import shutil
import unittest

from e2e import ARCHIVER, SOURCE_DIR, Workspace, corpus_lists, run

THEME = SOURCE_DIR / "templates"


@unittest.skipUnless(os.environ.get("ARCHIVER_THREAD_SANITIZER"),
                     "only in the ThreadSanitizer build (make check-tsan)")
class ThreadSafety(unittest.TestCase):
    ENV = dict(os.environ, TZ="UTC",
               TSAN_OPTIONS="halt_on_error=1 exitcode=66 report_thread_leaks=0")

    def setUp(self):
        # Two processors at least, so that every thread is started.
        self.assertGreaterEqual(len(os.sched_getaffinity(0)), 2)

    def test_ill_formed_senders_report_no_race(self):
        """Senders' addresses stored as found, raw 8-bit bytes and all, go
        to SQLite's own tokenizer on the search index's thread (long words,
        for which it allocates) while the run's thread runs queries. SQLite's
        library is not instrumented: what this checks is the code around
        it; the mode SQLite runs in is the unit tests' (SqliteFiles)."""
        ws = Workspace()
        self.addCleanup(ws.cleanup)
        count = 400
        for n in range(1, count + 1):
            local = b"\xe9" + b"x" * 80 + str(n).encode()
            ws.add_mail(n, b"From: " + local + b"@example.org\nMessage-ID: <m%d@example.org>\n"
                        b"Subject: word%d\nDate: Mon, 6 Mar 2023 10:%02d:%02d +0000\n\n"
                        b"text %d\n" % (n, n, n // 60, n % 60, n), update_index=False)
        self.runs(ws, count)

    def test_corpus_runs_report_no_race(self):
        for corpus in corpus_lists():
            with self.subTest(corpus.name):
                ws = Workspace()
                self.addCleanup(ws.cleanup)
                shutil.rmtree(ws.list)
                shutil.copytree(corpus, ws.list, copy_function=shutil.copyfile)
                self.runs(ws, int((ws.list / "index").read_text().split()[0]))

    def runs(self, ws, count):
        """A first run over half the list, one over the rest, -r and -I."""
        mbox = ws.root / "list.mbox"
        cmd = [ARCHIVER, "-m", ws.list, "-t", THEME, "-A", ws.out, "-M", mbox]
        runs = [("a first run over half", count // 2, []), ("the rest", count, []),
                ("-r", count, ["-r"]), ("-I", count, ["-I"])]
        for what, index, extra in runs:
            (ws.list / "index").write_text(f"{index}\n")
            p = run(cmd + extra, env=self.ENV)
            stderr = p.stderr.decode(errors="replace")
            self.assertNotIn("ThreadSanitizer", stderr, what)
            self.assertEqual(p.returncode, 0, f"{what}: {stderr[-2000:]}")


if __name__ == "__main__":
    unittest.main()
