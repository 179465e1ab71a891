"""The archiver over every mail input of the fuzz corpora and regression
cases at once, with the default theme and an mbox: the run must end with
status 0 and only warnings, leave a sound database, and a second run as cron
would start it must find nothing to do and change nothing. Under a
sanitizer build any memory fault or leak in the run fails it as well."""

import sqlite3
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from e2e import SOURCE_DIR, WorkspaceTest, tree_digest  # noqa: E402

FUZZ_DIR = SOURCE_DIR / "fuzz"
MAIL_TARGETS = ["header_block", "body"]


def fuzz_mails():
    """The bytes of every mail input, without duplicates, in a fixed order."""
    seen = {}
    for kind in ("corpus", "regressions"):
        for target in MAIL_TARGETS:
            d = FUZZ_DIR / kind / target
            if d.is_dir():
                for f in sorted(d.iterdir()):
                    if f.is_file():
                        seen.setdefault(f.read_bytes(), f)
    return list(seen.items())


class HostileMail(WorkspaceTest):
    def setUp(self):
        super().setUp()
        self.mails = fuzz_mails()
        self.assertGreater(len(self.mails), 0, "no mail inputs under fuzz/")
        for n, (data, _) in enumerate(self.mails, start=1):
            self.ws.add_mail(n, data, update_index=False)
        self.ws.write("list/index", f"{len(self.mails)}\n")
        self.ws.write("list/desc", "hostile mail\n")
        self.ws.write("list/control/listaddress", "hostile@example.org\n")
        for tpl in (SOURCE_DIR / "templates").glob("*.tpl"):
            self.ws.write(f"templates/{tpl.name}", tpl.read_bytes())
        self.mbox = self.ws.root / "list.mbox"

    def archive(self):
        return self.ws.archiver(mbox=self.mbox)

    def assert_clean_run(self, p):
        err = p.stderr.decode("utf-8", "replace")
        self.assertEqual(p.returncode, 0, err[-4000:])
        # Warnings only: every line is one of the archiver's own messages, so
        # a sanitizer report or an abort's text cannot pass unnoticed.
        stray = [line for line in err.splitlines() if not line.startswith("archiver: ")]
        self.assertEqual(stray, [], "\n".join(stray[:40]))

    def test_every_fuzz_mail_archived_in_one_run(self):
        p = self.archive()
        self.assert_clean_run(p)
        db = sqlite3.connect(self.ws.out / ".db")
        try:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
            stored = db.execute("SELECT count(*) FROM mails").fetchone()[0]
        finally:
            db.close()
        # Files with no byte before a NUL are skipped with a warning; the rest
        # are stored (a repeated message id keeps one row).
        with_header = sum(1 for data, _ in self.mails if data.split(b"\0", 1)[0])
        self.assertGreater(stored, 0)
        self.assertLessEqual(stored, with_header)
        self.assertTrue((self.ws.out / "index.html").is_file())

        before = tree_digest(self.ws.out)
        mbox = self.mbox.read_bytes()
        again = self.archive()
        self.assert_clean_run(again)
        self.assertEqual(self.mbox.read_bytes(), mbox)
        self.assertEqual(tree_digest(self.ws.out), before)


if __name__ == "__main__":
    unittest.main()
