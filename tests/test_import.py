"""The import of new mails, end to end through the archiver binary: the rows
of "mails" and "summary" for a small list, the warnings of the mails that
are skipped, runs that find nothing new, and every list of the corpora."""

import os
import re
import sqlite3
import unittest

from e2e import ARCHIVER, Workspace, WorkspaceTest, corpus_lists, run, summary_line

# Every page prints almost nothing: these tests look at the database.
TEMPLATES = ("empty", "mail", "main_index", "monthly_index", "monthly_by_date_index",
             "monthly_by_author_index")
ENV = dict(os.environ, TZ="UTC")

ROWS = ("select name, email, msgid, subject, date, listid, reference, idx, spam "
        "from mails order by idx")

# Number-specific warnings of the import; anything else on stderr (an
# undated mail's warning, say) is not about skipping.
SKIPPED = re.compile(rb"^archiver: (?:invalid mail|mmap failed for mail|fstat failed for mail)"
                     rb" \((\d+)\)", re.M)
REPEATED = re.compile(rb"^archiver: mail \((\d+)\) is mail \(\d+\) delivered again", re.M)


def add_templates(ws):
    for name in TEMPLATES:
        ws.template(f"{name}.tpl", "{{subject}}\n")


def query(ws, sql, raw=False):
    """The rows of `sql`; with `raw`, texts as bytes (a mail may carry bytes
    that are not UTF-8, and they are stored as they are)."""
    con = sqlite3.connect(ws.out / ".db")
    if raw:
        con.text_factory = bytes
    try:
        return con.execute(sql).fetchall()
    finally:
        con.close()


class SmallList(WorkspaceTest):
    def setUp(self):
        super().setUp()
        add_templates(self.ws)
        self.ws.write("list/control/listaddress", "dev@example.org\n")
        mails = {
            1: "From: \"Doe, John\" <jd@example.org>\nSubject: Hello\n"
               "Message-ID: <m1@example.org>\nDate: Tue, 4 Mar 2025 10:00:00 +0100\n"
               "List-Id: Dev <dev.example.org>\n\nFirst.\n",
            2: "From: =?iso-8859-1?q?Ren=E9?= <r@example.org>\n"
               "Subject: Re: =?utf-8?Q?caf=C3=A9?=\nMessage-ID: <m2@example.org> (relay)\n"
               "References: <zz@example.org> <m1@example.org>\nIn-Reply-To: <c@example.org>\n"
               "Date: 4 Apr 2025 10:00:00 EST\n\nReply.\n",
            # 3 is missing.
            4: "",
            5: "From: a@example.org\nSubject: no empty line\n"
               "Date: Tue, 4 Mar 2025 13:00:00 +0000\n",
            6: "From: Ann <ann@example.org>\nSubject: private\nMessage-ID: <m6@example.org>\n"
               "X-No-Archive: yes\nIn-Reply-To: <m1@example.org>\n"
               "Date: Tue, 4 Mar 2025 11:00:00 +0000\n\nSecret.\n",
            7: "From: Spam <s@example.net>\nSubject: buy\nMessage-ID: <m7@example.net>\n"
               "X-No-Archive: SPAM\nDate: Tue, 4 Mar 2025 12:00:00 +0000\n\nBuy.\n",
            8: " Subject: folded first line\nMessage-ID: <m8@example.org>\n\nBody.\n",
        }
        for n, text in mails.items():
            self.ws.add_mail(n, text, update_index=False)
            # 2025-05-01 00:00:00 UTC: the date of a mail that gives none.
            os.utime(self.ws.list / "archive" / str(n), (1746057600, 1746057600))
        self.ws.write("list/index", "8\n")

    def test_rows_and_counts(self):
        result = self.ws.archiver(env=ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "archiver: mmap failed for mail (4): Invalid argument",
            "archiver: Malformed header for mail (8)",
        ])
        self.assertEqual(query(self.ws, ROWS), [
            ("Doe, John", "jd@example.org", "m1@example.org", "Hello", "2025-03-04 09:00:00",
             "Dev <dev.example.org>", None, 1, 0),
            ("René ", "r@example.org", "m2@example.org", "Re: café", "2025-04-04 15:00:00",
             None, "m1@example.org", 2, 0),
            (None, "a@example.org", None, "no empty line", "2025-03-04 13:00:00", None, None, 5,
             0),
            (None, "deleted", "m6@example.org", "deleted (X-No-Archive)", "2025-03-04 11:00:00",
             None, "m1@example.org", 6, 0),
            (None, "deleted", "m7@example.net", "SPAM", "2025-03-04 12:00:00", None, None, 7, 1),
            (None, None, None, None, "2025-05-01 00:00:00", None, None, 8, 0),
        ])
        self.assertEqual(query(self.ws, "select ym, count from summary order by ym"),
                         [("2025-03", 3), ("2025-04", 1), ("2025-05", 1)])

    def test_later_runs_import_only_new_numbers(self):
        self.assertEqual(self.ws.archiver(env=ENV).returncode, 0)
        before = query(self.ws, ROWS)

        again = self.ws.archiver("-v", env=ENV)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertRegex(again.stderr.decode(), rf"\A{summary_line(0)}\Z")
        self.assertEqual(query(self.ws, ROWS), before)

        # Mail 3 arrives late: numbers at or below the highest stored one are
        # not tried again. Mail 10 is new; 9 is missing, which -v reports.
        self.ws.add_mail(3, "Message-ID: <late@example.org>\n\nLate.\n", update_index=False)
        self.ws.add_mail(10, "Message-ID: <m10@example.org>\nSubject: ten\n"
                             "Date: Wed, 5 Mar 2025 08:00:00 +0000\n\nTen.\n")
        third = self.ws.archiver("-v", env=ENV)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertRegex(third.stderr.decode(),
                         r"\Aarchiver: Unable to open archive 9 skipping: No such file or directory\n"
                         rf"{summary_line(1)}\Z")
        self.assertEqual([r[7] for r in query(self.ws, ROWS)], [1, 2, 5, 6, 7, 8, 10])
        self.assertEqual(query(self.ws, "select count from summary where ym = '2025-03'"), [(4,)])

    def test_lower_index_imports_nothing(self):
        self.assertEqual(self.ws.archiver(env=ENV).returncode, 0)
        before = query(self.ws, ROWS)
        self.ws.write("list/index", "2\n")
        result = self.ws.archiver(env=ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(query(self.ws, ROWS), before)

    def test_locked_database_stores_none_of_the_run(self):
        self.assertEqual(self.ws.archiver(env=ENV).returncode, 0)
        self.ws.add_mail(9, "Message-ID: <m9@example.org>\n\nNine.\n")
        con = sqlite3.connect(self.ws.out / ".db", isolation_level=None)
        try:
            con.execute("BEGIN IMMEDIATE")
            result = self.ws.archiver(env=ENV)
        finally:
            con.close()
        self.assertEqual(result.returncode, 1)
        # The run takes the database's lock as it opens it, so another
        # writer stops it there, before the import.
        self.assertEqual(result.stderr, b"archiver: BEGIN failed: database is locked\n")
        self.assertEqual(query(self.ws, "select max(idx) from mails"), [(8,)])


class Corpora(unittest.TestCase):
    """Every list of the corpora: each number gets a row or a warning, no
    run crashes, and a second run imports nothing."""

    def test_every_list(self):
        for list_dir in corpus_lists():
            with self.subTest(list=list_dir.name):
                ws = Workspace()
                self.addCleanup(ws.cleanup)
                add_templates(ws)
                mail_count = int((list_dir / "index").read_text().split()[0])
                first = self._run(ws, list_dir)
                self.assertEqual(first.returncode, 0, first.stderr[-2000:])
                skipped = {int(n) for n in SKIPPED.findall(first.stderr)}
                present = {n for n in range(1, mail_count + 1)
                           if (list_dir / "archive" / str(n)).is_file()}
                stored = {r[0] for r in query(ws, "select idx from mails")}
                # A copy of a stored mail (numpy-discussion holds its mails
                # twice) is archived once; the month counts count the rows
                # but spam.
                copies = {int(n) for n in REPEATED.findall(first.stderr)}
                inserts = query(ws, "select sum(count) from summary")[0][0]
                self.assertEqual(inserts, query(ws, "select count(*) from mails where spam = 0")[0][0])
                self.assertEqual(len(stored) + len(skipped) + len(copies), len(present))
                self.assertFalse(stored & (skipped | copies))
                self.assertLessEqual(stored, present)
                rows = query(ws, ROWS, raw=True)

                second = self._run(ws, list_dir)
                self.assertEqual(second.returncode, 0, second.stderr[-2000:])
                self.assertNotIn(b"impossible to insert", second.stderr)
                self.assertEqual(SKIPPED.findall(second.stderr), [])
                self.assertEqual(REPEATED.findall(second.stderr), [])
                self.assertEqual(query(ws, ROWS, raw=True), rows)
                self.assertEqual(query(ws, "select sum(count) from summary")[0][0], inserts)

    @staticmethod
    def _run(ws, list_dir):
        return run([ARCHIVER, "-m", list_dir, "-t", ws.templates, "-A", ws.out], env=ENV)


if __name__ == "__main__":
    unittest.main()
