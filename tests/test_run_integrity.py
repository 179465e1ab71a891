"""What a hostile or careless list cannot do to an archive: erase a mail by
reusing its Message-ID, double the mbox, make the month counts lie, hang a
run with a FIFO or a huge "index", blank the main page with an empty
"index", or have one list's database taken for another's."""

import os
import re
import shutil
import sqlite3
import subprocess
import unittest

from e2e import ARCHIVER, SOURCE_DIR, WorkspaceTest, corpus_lists, run, summary_line, tree_digest

ENV = dict(os.environ, TZ="UTC")

# Small templates that print what these tests look at: the rows a month
# lists and the counts of the main index.
TEMPLATES = {
    "empty.tpl": "empty {{mailinglist}}\n",
    "mail.tpl": "{{subject}}|{{#each:r=replies}}{{r.id}} {{/each}}\n",
    "main_index.tpl": "{{total_mails}}\n{{#each:m=month}}{{m.href}} {{m.msgs}}\n{{/each}}",
    "monthly_index.tpl": "{{#each:m=mails}}{{m.id}} {{/each}}\n",
    "monthly_by_date_index.tpl": "{{#each:m=mails}}{{m.id}} {{/each}}\n",
    "monthly_by_author_index.tpl": "{{#each:m=mails}}{{m.id}} {{/each}}\n",
}

FIXTURES = SOURCE_DIR / "tests" / "fixtures"


def mail(msgid, subject, day, body, reply_to=None, month=5):
    extra = f"In-Reply-To: <{reply_to}>\n" if reply_to else ""
    return (f"From: Sender <s@example.org>\nSubject: {subject}\n"
            f"Date: Mon, {day} {['', 'Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun'][month]} 2023 "
            f"10:00:00 +0000\nMessage-ID: <{msgid}>\n{extra}\n{body}\n")


def mbox_entries(path):
    return len(re.findall(rb"(?m)^From nobody ", path.read_bytes())) if path.exists() else 0


def site_digest(out):
    """The pages and files of a site, without the database's own bytes."""
    return {k: v for k, v in tree_digest(out).items() if k not in (".db", ".lock")}


class Site(WorkspaceTest):
    """A workspace with the small templates, an mbox, and helpers that read
    the database and the month pages."""

    def setUp(self):
        super().setUp()
        for name, text in TEMPLATES.items():
            self.ws.template(name, text)
        self.mbox = self.ws.root / "mbox"

    def go(self, *args, timeout=120):
        return subprocess.run([str(ARCHIVER), *args, "-m", str(self.ws.list),
                               "-t", str(self.ws.templates), "-A", str(self.ws.out),
                               "-M", str(self.mbox)],
                              capture_output=True, env=ENV, timeout=timeout)

    def assertRun(self, p, stderr=""):
        self.assertEqual((p.returncode, p.stderr.decode()), (0, stderr))

    def query(self, sql):
        con = sqlite3.connect(self.ws.out / ".db")
        try:
            return con.execute(sql).fetchall()
        finally:
            con.close()

    def listed(self):
        """Each month folder's mail pages as its index by date lists them."""
        out = {}
        for folder in sorted(p for p in self.ws.out.iterdir() if p.is_dir()):
            out[folder.name] = (folder / "date.html").read_text().split()
        return out

    def assertCountsFollowTheMails(self):
        """The main index's counts, month by month and in total, are the
        mails that the month indexes list."""
        listed = self.listed()
        lines = (self.ws.out / "index.html").read_text().splitlines()
        counts = dict(line.split() for line in lines[1:])
        self.assertEqual(counts, {m: str(len(ids)) for m, ids in listed.items()})
        self.assertEqual(lines[0], str(sum(len(ids) for ids in listed.values())))
        self.assertEqual(
            self.query("select ym, count from summary order by ym"),
            self.query("select substr(date, 1, 7), count(*) from mails where spam = 0 "
                       "group by 1 order by 1"))


REPEATED_WARNING = "archiver: mail (2) is mail (1) delivered again: archived once\n"


class ReusedMessageIds(Site):
    """Mail 1 is answered by mail 2; mail 3 is mail 1 delivered again, mail 4
    a different mail under mail 1's id, mail 5 mail 4 delivered again."""

    MAILS = {
        1: mail("first@example.org", "First", 1, "The first mail."),
        2: mail("reply@example.org", "Re: First", 2, "A reply.", reply_to="first@example.org"),
        4: mail("first@example.org", "Impostor", 3, "Another mail under the first's id."),
    }

    def setUp(self):
        super().setUp()
        self.ws.write("list/control/listaddress", "dev@example.org\n")
        for n, text in self.MAILS.items():
            self.ws.add_mail(n, text)
        # Delivered again: another Received line, the same body.
        self.ws.add_mail(3, "Received: by relay2\n" + self.MAILS[1], update_index=False)
        self.ws.add_mail(5, self.MAILS[4], update_index=False)
        self.ws.write("list/index", "5\n")

    WARNINGS = ("archiver: mail (3) is mail (1) delivered again: archived once\n"
                "archiver: mail (4) reuses the Message-ID of mail (1): stored as "
                "first@example.org <4>\n"
                "archiver: mail (5) is mail (4) delivered again: archived once\n")

    def assertArchivedOnce(self):
        self.assertEqual(self.query("select idx, msgid, reference from mails order by idx"), [
            (1, "first@example.org", None),
            (2, "reply@example.org", "first@example.org"),
            (4, "first@example.org <4>", None),
        ])
        self.assertEqual(self.listed(), {"2023-May": ["000000", "000001", "000003"]})
        # The reply still threads to the first mail, whose page lists it.
        self.assertEqual((self.ws.out / "2023-May" / "000000.html").read_text(), "First|000001 \n")
        self.assertEqual(mbox_entries(self.mbox), 3)
        self.assertCountsFollowTheMails()

    def test_one_run(self):
        self.assertRun(self.go(), self.WARNINGS)
        self.assertArchivedOnce()

    def test_runs_one_mail_at_a_time(self):
        stderr = ""
        for n in range(1, 6):
            self.ws.write("list/index", f"{n}\n")
            p = self.go()
            self.assertEqual(p.returncode, 0, p.stderr)
            stderr += p.stderr.decode()
        self.assertEqual(stderr, self.WARNINGS)
        self.assertArchivedOnce()
        # Later runs, -r and -I change nothing and warn no more.
        before = tree_digest(self.ws.out)
        for args in ((), ("-r",), ("-I",)):
            self.assertRun(self.go(*args))
            self.assertArchivedOnce()
        self.assertEqual(tree_digest(self.ws.out).keys(), before.keys())

    def test_same_body_under_the_id_is_not_always_a_copy(self):
        """A later mail under a stored id with the same body is a copy only
        when the head fields a redelivery keeps are the same too."""
        first = ("From: Sender <s@example.org>\nSubject: {subject}\n"
                 "Date: Mon, 1 May 2023 10:00:00 +0000\nMessage-ID: <dup@example.org>\n\n{body}")
        # (what differs, the later mail, whether it is a copy)
        cases = [
            ("nothing but a Received: line", "Received: by relay2\n" + first, True),
            ("the sender", first.replace("Sender <s@", "Other <o@"), False),
            ("the sender's name only", first.replace("Sender <", "Else <"), False),
            ("the subject", first.replace("{subject}", "+1"), False),
            ("the date", first.replace("10:00:00", "11:00:00"), False),
            ("no date", first.replace("Date: Mon, 1 May 2023 10:00:00 +0000\n", ""), False),
        ]
        for body in ("Same text.\n", ""):
            for what, later, copy in cases:
                with self.subTest(what, body=body):
                    shutil.rmtree(self.ws.out, ignore_errors=True)
                    if self.mbox.exists():
                        self.mbox.unlink()
                    self.ws.add_mail(1, first.format(subject="Topic", body=body))
                    self.ws.add_mail(2, later.format(subject="Topic", body=body))
                    p = self.go()
                    self.assertEqual(p.returncode, 0, p.stderr)
                    stored = [n for (n,) in self.query("select idx from mails order by idx")]
                    self.assertEqual(stored, [1] if copy else [1, 2])
                    self.assertEqual(mbox_entries(self.mbox), len(stored))
                    self.assertEqual(sorted(sum(self.listed().values(), [])),
                                     [f"{n - 1:06d}" for n in stored])
                    self.assertEqual(REPEATED_WARNING in p.stderr.decode(), copy)

    def test_mail_whose_first_copy_is_gone(self):
        # The first copy's file was removed from the archive: nothing shows
        # the newcomer is the same mail, so it is kept under its own id.
        self.ws.write("list/index", "2\n")
        self.assertRun(self.go())
        os.unlink(self.ws.list / "archive" / "1")
        self.ws.write("list/index", "3\n")
        self.assertRun(self.go(), "archiver: mail (3) reuses the Message-ID of mail (1): stored as "
                                  "first@example.org <3>\n")
        self.assertEqual(self.query("select idx, msgid from mails order by idx"),
                         [(1, "first@example.org"), (2, "reply@example.org"),
                          (3, "first@example.org <3>")])


class OrderOfArrival(Site):
    """Runs that take the mails one at a time build the site that one run
    over all of them builds, whatever the order in which a thread arrives."""

    MAILS = {
        # A reply stored before the mail it answers, then another reply.
        1: mail("reply@example.org", "Re: Root", 2, "A reply.", reply_to="root@example.org"),
        2: mail("root@example.org", "Root", 1, "The root."),
        3: mail("second@example.org", "Re: Root", 3, "Again.", reply_to="root@example.org"),
    }

    def test_one_run_at_a_time_equals_one_run(self):
        self.ws.template("mail.tpl", "{{subject}}|{{:p=0}}{{:p=1+ref-ref}}{{#if:p}}{{ref.id}}{{/if}}|"
                                     "{{#each:r=replies}}{{r.id}} {{/each}}\n")
        for n, text in self.MAILS.items():
            self.ws.add_mail(n, text)
            self.assertRun(self.go())
        one_at_a_time = site_digest(self.ws.out)
        self.assertEqual((self.ws.out / "2023-May" / "000000.html").read_text(),
                         "Re: Root|000001|\n")
        shutil.rmtree(self.ws.out)
        self.mbox.unlink()
        self.assertRun(self.go())
        self.assertEqual(site_digest(self.ws.out), one_at_a_time)


class CorpusDeliveredTwice(Site):
    def test_incremental_runs_keep_the_mbox_single(self):
        # numpy-discussion holds its 82 mails twice (83 to 164 repeat 1 to 82).
        lists = {p.name: p for p in corpus_lists()}
        if "numpy-discussion" not in lists:
            self.skipTest("no numpy-discussion corpus")
        shutil.rmtree(self.ws.list)
        shutil.copytree(lists["numpy-discussion"], self.ws.list)
        shutil.copytree(SOURCE_DIR / "templates", self.ws.templates, dirs_exist_ok=True)
        for index in (20, 60, 82, 100, 130, 150, 164):
            self.ws.write("list/index", f"{index}\n")
            p = self.go()
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(mbox_entries(self.mbox), min(index, 82), index)
        self.assertEqual(self.query("select count(*), min(idx), max(idx) from mails"), [(82, 1, 82)])
        self.assertEqual(self.query("select sum(count) from summary"), [(82,)])


class MonthCounts(Site):
    def test_counts_follow_the_rows_of_a_damaged_database(self):
        # A version-1 database whose counts drifted from its rows (as an
        # erased mail left them) gets them counted again from the rows.
        self.ws.add_mail(1, mail("a@example.org", "A", 1, "a"))
        self.ws.add_mail(2, mail("b@example.org", "B", 1, "b", month=6))
        self.assertRun(self.go())
        con = sqlite3.connect(self.ws.out / ".db")
        con.executescript("update summary set count = count + 5; drop table list_identity; "
                          "drop table reused_ids; PRAGMA user_version = 1;")
        con.commit()
        con.close()
        self.ws.add_mail(3, mail("c@example.org", "C", 2, "c"))
        self.assertRun(self.go())
        self.assertCountsFollowTheMails()
        self.assertEqual(self.query("select ym, count from summary order by ym"),
                         [("2023-05", 2), ("2023-06", 1)])


    def test_spam_is_not_counted(self):
        # The month indexes leave spam out, and so do the counts, across an
        # incremental run too.
        self.ws.add_mail(1, mail("a@example.org", "A", 1, "a"))
        self.ws.add_mail(2, "X-No-Archive: spam\n" + mail("s@example.org", "Buy", 2, "spam"))
        self.assertRun(self.go())
        self.ws.add_mail(3, "X-No-Archive: spam\n" + mail("t@example.org", "Buy", 3, "spam"))
        self.ws.add_mail(4, mail("b@example.org", "B", 4, "b"))
        self.assertRun(self.go())
        self.assertEqual(self.listed(), {"2023-May": ["000000", "000003"]})
        self.assertCountsFollowTheMails()


class NonRegularFiles(Site):
    def setUp(self):
        super().setUp()
        self.ws.add_mail(1, mail("a@example.org", "A", 1, "a"))
        os.mkfifo(self.ws.list / "archive" / "2")
        self.ws.add_mail(3, mail("c@example.org", "C", 2, "c"))

    def test_fifo_in_the_archive_is_skipped(self):
        p = self.go(timeout=60)
        self.assertRun(p, "archiver: mmap failed for mail (2): No such device\n")
        self.assertEqual(self.query("select idx from mails order by idx"), [(1,), (3,)])

    def test_stored_mail_turned_into_a_fifo(self):
        self.assertEqual(self.go(timeout=60).returncode, 0)
        os.unlink(self.ws.list / "archive" / "1")
        os.mkfifo(self.ws.list / "archive" / "1")
        self.assertRun(self.go("-r", timeout=60))
        self.assertEqual((self.ws.out / "2023-May" / "000000.html").read_text(), "A|\n")

    def test_fifo_as_index(self):
        self.ws.write("list/control/listaddress", "dev@example.org\n")
        os.unlink(self.ws.list / "index")
        os.mkfifo(self.ws.list / "index")
        # It reads as empty: the mails it does not count are named.
        highest = max(int(n) for n in os.listdir(self.ws.list / "archive"))
        self.assertRun(self.go(timeout=60),
                       f"archiver: {self.ws.list}: 'archive/' holds mails up to {highest} but "
                       "'index' is 0 or empty: none are archived\n")
        self.assertEqual((self.ws.out / "index.html").read_text(), "empty dev@example.org\n")

    def test_template_that_is_no_file(self):
        # A FIFO or a directory where a template belongs ends the run before
        # it changes anything, instead of writing empty pages.
        self.assertEqual(self.go(timeout=60).returncode, 0)
        self.ws.add_mail(4, mail("d@example.org", "D", 3, "d"))
        before = tree_digest(self.ws.out)
        for make in (os.mkfifo, os.mkdir):
            with self.subTest(make=make.__name__):
                (self.ws.templates / "mail.tpl").unlink(missing_ok=True)
                if (self.ws.templates / "mail.tpl").is_dir():
                    (self.ws.templates / "mail.tpl").rmdir()
                make(self.ws.templates / "mail.tpl")
                for args in ((), ("-r",)):
                    p = self.go(*args, timeout=60)
                    self.assertEqual((p.returncode, p.stderr), (1, b"archiver: Impossible to open "
                                     b"template 'mail.tpl': not a regular file\n"))
                    self.assertEqual(tree_digest(self.ws.out), before)


class HugeIndex(Site):
    def test_cost_follows_the_files_not_the_index(self):
        for n in (1, 2, 5, 9, 12):
            self.ws.add_mail(n, mail(f"m{n}@example.org", f"M{n}", n, "x"), update_index=False)
        for index in ("10000000", str(2**63 - 1)):
            with self.subTest(index=index):
                self.ws.write("list/index", index + "\n")
                self.assertRun(self.go("-a", timeout=60))
                self.assertEqual([r[0] for r in self.query("select idx from mails order by idx")],
                                 [1, 2, 5, 9, 12])
                self.assertRun(self.go("-r", timeout=60))
                self.assertRun(self.go(timeout=60))
                self.assertEqual(mbox_entries(self.mbox), 5)

    def test_mail_numbered_at_the_top(self):
        # No number above the highest one stored exists: later runs, -I and
        # -r import nothing and leave the site as the first run wrote it.
        top = 2**63 - 1
        for n in (1, top - 1, top):
            self.ws.add_mail(n, mail(f"m{n}@example.org", f"M{n}", 1 + n % 3, "x"),
                             update_index=False)
        self.ws.write("list/index", f"{top}\n")
        self.assertRun(self.go(timeout=60))
        site = site_digest(self.ws.out)
        for args in ((), ("-I",), ("-r",), ()):
            with self.subTest(args=args):
                self.assertRun(self.go(*args, timeout=60))
                self.assertEqual(site_digest(self.ws.out), site)
                self.assertFalse((self.ws.out / ".unfinished-run").exists())
        self.assertEqual([r[0] for r in self.query("select idx from mails order by idx")],
                         [1, top - 1, top])

    def test_verbose_names_the_missing_numbers_once_per_gap(self):
        for n in (2, 3, 7):
            self.ws.add_mail(n, mail(f"m{n}@example.org", f"M{n}", n, "x"), update_index=False)
        self.ws.write("list/index", "10000000\n")
        p = self.go("-v", timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stderr.decode(),
                         r"\Aarchiver: Unable to open archive 1 skipping: No such file or directory\n"
                         r"archiver: Unable to open archives 4 to 6 skipping: No such file or "
                         r"directory\n"
                         r"archiver: Unable to open archives 8 to 10000000 skipping: No such file "
                         rf"or directory\n{summary_line(3)}\Z")


class EmptyIndex(Site):
    def test_site_with_mails_is_left_as_it_is(self):
        self.ws.write("list/control/listaddress", "dev@example.org\n")
        self.ws.add_mail(1, mail("a@example.org", "A", 1, "a"))
        self.assertRun(self.go())
        before, mbox = tree_digest(self.ws.out), self.mbox.read_bytes()
        for index in (None, "", "0\n"):
            with self.subTest(index=index):
                if index is None:
                    os.unlink(self.ws.list / "index")
                else:
                    self.ws.write("list/index", index)
                said = "missing" if index is None else "0 or empty"
                for args in ((), ("-r",), ("-I",)):
                    self.assertRun(self.go(*args),
                                   f"archiver: {self.ws.list}: 'archive/' holds mails up to 1 but "
                                   f"'index' is {said}: none are archived\n"
                                   "archiver: no mail count in 'index', but the database holds "
                                   "mails: the site is left as it is\n")
                    self.assertEqual(tree_digest(self.ws.out), before)
                    self.assertEqual(self.mbox.read_bytes(), mbox)

    def test_database_that_is_no_file_is_not_waited_for(self):
        # A FIFO in the place of ".db" would hold a read-only open for good.
        self.ws.add_mail(1, mail("a@example.org", "A", 1, "a"))
        self.assertRun(self.go())
        page = (self.ws.out / "index.html").read_bytes()
        os.unlink(self.ws.out / ".db")
        os.mkfifo(self.ws.out / ".db")
        self.ws.write("list/index", "")
        self.assertRun(self.go(timeout=30),
                       f"archiver: {self.ws.list}: 'archive/' holds mails up to 1 but 'index' is "
                       "0 or empty: none are archived\n"
                       "archiver: no mail count in 'index', but the database holds "
                       "mails: the site is left as it is\n")
        self.assertEqual((self.ws.out / "index.html").read_bytes(), page)


class ListIdentity(Site):
    """The database remembers its list: a run over another list stops."""

    def make_list(self, address, prefix, count):
        shutil.rmtree(self.ws.list / "archive")
        (self.ws.list / "archive").mkdir()
        self.ws.write("list/control/listaddress", f"{address}\n")
        for n in range(1, count + 1):
            self.ws.add_mail(n, mail(f"{prefix}{n}@example.org", f"{prefix} {n}", n, "x"))

    def assertRefused(self, p, message):
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr.decode(), message)

    def test_another_list_is_refused_and_a_reset_starts_afresh(self):
        self.make_list("one@example.org", "one", 3)
        self.assertRun(self.go())
        self.assertEqual(self.query("select address, first_msgid, first_idx from list_identity"),
                         [("one@example.org", "one1@example.org", 1)])
        kept = tree_digest(self.ws.out), self.mbox.read_bytes()
        cases = [
            ("another address", "two@example.org", "one", 4,
             r"^archiver: the database archives the list one@example\.org, not two@example\.org"),
            ("another first mail", "one@example.org", "two", 4,
             r"^archiver: the database archives another list: its mail 1 is <one1@example\.org>, "
             r"this list's is <two1@example\.org>"),
        ]
        for name, address, prefix, count, message in cases:
            with self.subTest(name):
                self.make_list(address, prefix, count)
                for args in ((), ("-r",), ("-I",)):
                    self.assertRefused(self.go(*args), message)
                    self.assertEqual((tree_digest(self.ws.out), self.mbox.read_bytes()), kept)
        self.assertRun(self.go("-a"))
        self.assertEqual(self.query("select address, first_msgid, first_idx from list_identity"),
                         [("one@example.org", "two1@example.org", 1)])
        self.assertEqual(mbox_entries(self.mbox), 4)

    def test_first_mail_gone_from_the_archive(self):
        # A list manager may prune old mails: with the first mail's file
        # gone, only the address can tell, and it agrees.
        self.make_list("one@example.org", "one", 3)
        self.assertRun(self.go())
        os.unlink(self.ws.list / "archive" / "1")
        self.ws.add_mail(4, mail("one4@example.org", "one 4", 4, "x"))
        self.assertRun(self.go())
        self.assertEqual(self.query("select max(idx) from mails"), [(4,)])


class VersionOneDatabase(Site):
    """tests/fixtures/version1.db was made by the version-1 archiver over
    the list that old_list() writes; mail 4 reused mail 1's id, which
    erased mail 1's row and left May counted twice."""

    def old_list(self):
        self.ws.write("list/control/listaddress", "old@example.org\n")
        self.ws.add_mail(1, mail("o1@example.org", "Old 1", 1, "one"))
        self.ws.add_mail(2, mail("o2@example.org", "Old 2", 2, "two", reply_to="o1@example.org"))
        self.ws.add_mail(3, mail("o3@example.org", "Old 3", 1, "three", month=6))
        self.ws.add_mail(4, mail("o1@example.org", "Old 4", 2, "four", month=6))

    def install_fixture(self):
        self.ws.out.mkdir()
        shutil.copy(FIXTURES / "version1.db", self.ws.out / ".db")

    def test_migration_keeps_the_rows_and_recounts(self):
        self.old_list()
        self.install_fixture()
        self.assertEqual(self.query("PRAGMA user_version"), [(1,)])
        rows = self.query("select * from mails order by idx")
        self.assertEqual([r[7] for r in rows], [2, 3, 4])
        self.assertEqual(self.query("select ym, count from summary order by ym"),
                         [("2023-05", 2), ("2023-06", 2)])
        self.ws.add_mail(5, mail("o3@example.org", "Old 5", 3, "five", month=6))
        self.assertRun(self.go(), "archiver: mail (5) reuses the Message-ID of mail (3): stored as "
                                  "o3@example.org <5>\n")
        self.assertEqual(self.query("PRAGMA user_version"), [(5,)])
        self.assertEqual(self.query("select name from sqlite_master where type = 'trigger'"), [])
        self.assertEqual(self.query("select * from mails where idx < 5 order by idx"), rows)
        # Every mail, the old ones included, has its thread and shown sender.
        self.assertEqual(self.query("select idx from thread_roots order by idx"), [(2,), (3,), (4,), (5,)])
        self.assertEqual(self.query("select idx from mail_senders order by idx"), [(2,), (3,), (4,), (5,)])
        self.assertEqual(self.query("select ym, count from summary order by ym"),
                         [("2023-05", 1), ("2023-06", 3)])
        self.assertEqual(self.query("select address, first_msgid, first_idx from list_identity"),
                         [("old@example.org", "o2@example.org", 2)])
        self.assertRun(self.go("-r"))  # the fixture came without its pages
        self.assertCountsFollowTheMails()

    def test_version_one_database_of_another_list_is_left_untouched(self):
        self.ws.write("list/control/listaddress", "old@example.org\n")
        for n in range(1, 4):
            self.ws.add_mail(n, mail(f"new{n}@example.org", f"New {n}", n, "x"))
        self.install_fixture()
        db = (self.ws.out / ".db").read_bytes()
        p = self.go()
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr.decode(),
                         r"^archiver: the database archives another list: its mail 2 is "
                         r"<o2@example\.org>, this list's is <new2@example\.org>")
        self.assertEqual((self.ws.out / ".db").read_bytes(), db)
        self.assertEqual([p.name for p in self.ws.out.iterdir() if not p.name.startswith(".")], [])
        self.assertFalse(self.mbox.exists() and self.mbox.stat().st_size)


class VersionTwoDatabase(Site):
    """tests/fixtures/version2.db was made by the version-2 archiver over
    the list that old_list() writes: its month counts were kept by a trigger
    on every insert, which version 4 drops for a count after the import."""

    def old_list(self):
        self.ws.write("list/control/listaddress", "two@example.org\n")
        self.ws.add_mail(1, mail("t1@example.org", "Two 1", 1, "one"))
        self.ws.add_mail(2, mail("t2@example.org", "Two 2", 2, "two", reply_to="t1@example.org",
                                 month=6))
        self.ws.add_mail(3, mail("t3@example.org", "Two 3", 3, "three").replace(
            "Subject:", "X-No-Archive: SPAM\nSubject:"))
        self.ws.add_mail(4, mail("t1@example.org", "Two 4", 4, "four", month=6))

    def test_migration_keeps_the_counts_and_later_runs_count_their_mails(self):
        self.old_list()
        self.ws.out.mkdir()
        shutil.copy(FIXTURES / "version2.db", self.ws.out / ".db")
        self.assertEqual(self.query("PRAGMA user_version"), [(2,)])
        summary = self.query("select ym, count from summary order by rowid")
        self.assertEqual(summary, [("2023-05", 1), ("2023-06", 2)])
        self.assertRun(self.go("-r"))  # the fixture came without its pages
        self.assertEqual(self.query("PRAGMA user_version"), [(5,)])
        self.assertEqual(self.query("select name from sqlite_master where type = 'trigger'"), [])
        self.assertEqual(self.query("select ym, count from summary order by rowid"), summary)
        # New mails in an old month, a new month and spam, in one run.
        self.ws.add_mail(5, mail("t5@example.org", "Two 5", 5, "five", month=4))
        self.ws.add_mail(6, mail("t6@example.org", "Two 6", 6, "six").replace(
            "Subject:", "X-No-Archive: SPAM\nSubject:"))
        self.ws.add_mail(7, mail("t7@example.org", "Two 7", 7, "seven"))
        self.assertRun(self.go())
        self.assertEqual(self.query("select ym, count from summary order by rowid"),
                         [("2023-06", 2), ("2023-04", 1), ("2023-05", 2)])
        self.assertCountsFollowTheMails()


if __name__ == "__main__":
    unittest.main()
