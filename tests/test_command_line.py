"""The archiver's command line, list directory and early run steps: every
message and exit status up to the empty-list page, driven through the
built binary."""

import os
import stat
import unittest

from test_pages import install_templates
from e2e import ARCHIVER, WorkspaceTest, run, tree_digest

USAGE = (b"Usage: archiver [-a|-r] [-fIvX] -m <mailing list> -t <templates> "
         b"-A <archive directory> [-M <mbox>]\n")


class CommandLine(WorkspaceTest):
    def setUp(self):
        super().setUp()
        self.ws.template("empty.tpl", "[{{mailinglist}}|{{description}}]")

    def argv(self, *extra, m=None, t=None, a=None):
        ws = self.ws
        return [ARCHIVER, *extra, "-m", m or ws.list, "-t", t or ws.templates, "-A", a or ws.out]

    def test_usage_errors(self):
        ws = self.ws
        cases = {
            "unknown option": [ARCHIVER, "-z", "-m", ws.list, "-t", ws.templates, "-A", ws.out],
            "operand after the options": self.argv() + ["extra"],
            "missing -m": [ARCHIVER, "-t", ws.templates, "-A", ws.out],
            "missing -t": [ARCHIVER, "-m", ws.list, "-A", ws.out],
            "missing -A": [ARCHIVER, "-m", ws.list, "-t", ws.templates],
            "-M without argument": self.argv("-v") + ["-M"],
            "no arguments": [ARCHIVER],
        }
        for name, argv in cases.items():
            with self.subTest(name):
                p = run(argv)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(p.stderr.endswith(USAGE), p.stderr)
                self.assertFalse(ws.out.exists())

    def test_getopt_diagnostic_precedes_usage(self):
        p = run(self.argv("-z"))
        self.assertEqual(p.returncode, 1)
        first, _, rest = p.stderr.partition(b"\n")
        self.assertIn(b"archiver: invalid option -- 'z'", first)
        self.assertEqual(rest, USAGE)

    def test_failures_before_the_database(self):
        ws = self.ws
        ws.write("afile", "x")
        ws.write("list/index", "3\n")
        made = ws.root / "made"
        cases = [
            ("missing list", self.argv(m=ws.root / "nope"),
             f"archiver: Unable open {ws.root / 'nope'} as a directory: No such file or directory\n"),
            ("list is a file", self.argv(m=ws.root / "afile"),
             f"archiver: Unable open {ws.root / 'afile'} as a directory: Not a directory\n"),
            ("missing templates", self.argv("-M", ws.root / "mbox", t=ws.root / "nope"),
             "archiver: Unable to open the template directory: No such file or directory\n"),
            # The output directory is opened before the mbox, so it is the
            # only thing this run leaves, empty.
            ("mbox in a missing directory", self.argv("-M", ws.root / "no" / "mbox", a=made),
             "archiver: Impossible to open the mbox to append to: No such file or directory\n"),
            ("output parent missing", self.argv(a=ws.root / "no" / "out"),
             f"archiver: Impossible to create the '{ws.root / 'no' / 'out'}' directory: "
             "No such file or directory\n"),
            ("output is a file", self.argv(a=ws.root / "afile"),
             f"archiver: Impossible to open the '{ws.root / 'afile'}' directory: Not a directory\n"),
        ]
        for name, argv, message in cases:
            with self.subTest(name):
                p = run(argv)
                self.assertEqual((p.returncode, p.stderr.decode()), (1, message))
        self.assertFalse(ws.out.exists())
        self.assertFalse((ws.root / "mbox").exists())
        self.assertEqual(os.listdir(made), [])

    def test_missing_archive_directory(self):
        ws = self.ws
        (ws.list / "archive").rmdir()
        ws.write("list/index", "3\n")
        p = ws.archiver()
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"archiver: Unable to open mailing lists archives: "
                                   b"No such file or directory\n")
        self.assertFalse((ws.out / ".db").exists())

    def test_index_that_is_not_a_count(self):
        ws = self.ws
        cases = [("12abc\n", b"12abc", b"invalid"),
                 ("12 \n", b"12 ", b"invalid"),
                 ("12\r\n", b"12\r", b"invalid"),
                 ("-1\n", b"-1", b"invalid"),
                 ("18446744073709551616\n", b"18446744073709551616", b"too large")]
        for content, line, error in cases:
            with self.subTest(content):
                ws.write("list/index", content)
                p = ws.archiver()
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stderr,
                                 b"archiver: failed to convert " + line + b" into size_t: " +
                                 error + b"\n")

    def test_empty_list_page(self):
        ws = self.ws
        ws.write("list/desc", "Talk about <widgets>\nsecond line\n")
        ws.write("list/control/listaddress", "widgets@example.org\n")
        for index in (None, "", "0\n", "+0\n"):
            with self.subTest(index=index):
                if index is None:
                    (ws.list / "index").unlink(missing_ok=True)
                else:
                    ws.write("list/index", index)
                mbox = ws.root / "mbox"
                mbox.write_bytes(b"kept")
                p = ws.archiver(mbox=mbox)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual((ws.out / "index.html").read_bytes(),
                                 b"[widgets@example.org|Talk about &lt;widgets&gt;]")
                self.assertEqual(sorted(os.listdir(ws.out)), ["index.html"])
                self.assertEqual(mbox.read_bytes(), b"kept")

    def test_first_mistakes_are_said_and_archived_as_before(self):
        # What is no list, or mails that "index" does not count: a warning
        # naming what is missing and the highest number found, then the
        # page of a list without mails and status 0, as before.
        ws = self.ws
        cases = [
            ("a Maildir", {"cur/1.M1.h": "A: 1\n", "new/": None},
             "has neither 'index' nor 'archive/': not a list directory? (archived as a list "
             "without mails)"),
            ("a folder holding an mbox", {"widgets.mbox": "From x\n"},
             "has neither 'index' nor 'archive/': not a list directory? (archived as a list "
             "without mails)"),
            ("mails without index", {"archive/2": "A\n", "archive/17": "B\n", "archive/x": ""},
             ": 'archive/' holds mails up to 17 but 'index' is missing: none are archived"),
            ("mails over index 0", {"archive/3": "A\n", "index": "0\n"},
             ": 'archive/' holds mails up to 3 but 'index' is 0 or empty: none are archived"),
            ("mails over an empty index", {"archive/3": "A\n", "index": ""},
             ": 'archive/' holds mails up to 3 but 'index' is 0 or empty: none are archived"),
        ]
        for what, files, message in cases:
            with self.subTest(what):
                list_dir = ws.root / what.replace(" ", "-")
                list_dir.mkdir()
                for name, data in files.items():
                    (list_dir / name).parent.mkdir(parents=True, exist_ok=True)
                    if data is not None:
                        (list_dir / name).write_text(data)
                out = ws.root / f"{list_dir.name}.site"
                p = run(self.argv(m=list_dir, a=out))
                self.assertEqual(p.returncode, 0)
                self.assertEqual(p.stderr.decode(), f"archiver: {list_dir}{' ' if message.startswith('has') else ''}{message}\n")
                self.assertEqual((out / "index.html").read_bytes(),
                                 b"[unknown ml|Generic mailing lists description]")

    def test_defaults_for_desc_and_address(self):
        ws = self.ws
        p = ws.archiver()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual((ws.out / "index.html").read_bytes(),
                         b"[unknown ml|Generic mailing lists description]")
        ws.write("list/desc", "")
        p = ws.archiver()
        self.assertEqual((ws.out / "index.html").read_bytes(), b"[unknown ml|]")

    def test_missing_template_for_the_empty_list(self):
        ws = self.ws
        (ws.templates / "empty.tpl").unlink()
        p = ws.archiver()
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"archiver: Impossible to open template 'empty.tpl': "
                                   b"No such file or directory\n")
        self.assertFalse((ws.out / "index.html").exists())

    def test_theme_settings_it_cannot_use_stop_the_run(self):
        # Before anything is stored: no database, no page.
        ws = self.ws
        install_templates(ws)
        ws.write("list/archive/1", "From: a@x\nSubject: s\nMessage-ID: <1@x>\n\nHi.\n")
        ws.write("list/index", "1\n")
        conf = ws.templates / "theme.conf"
        for text, message in [
                ("month_pages 10\n", "theme.conf, line 1: unknown setting 'month_pages'"),
                ("# pages\nmonth_page_mails 0\n",
                 "theme.conf, line 2: month_page_mails must be a number from 1 to 1000000"),
                (None, "Impossible to open 'theme.conf': No such device")]:
            with self.subTest(text=text):
                if text is None:
                    conf.unlink()
                    conf.mkdir()  # a directory where the file goes
                else:
                    conf.write_text(text)
                p = ws.archiver()
                self.assertEqual((p.returncode, p.stderr.decode()), (1, f"archiver: {message}\n"))
                self.assertFalse((ws.out / ".db").exists())
                self.assertFalse((ws.out / "index.html").exists())
        conf.rmdir()
        self.assertEqual(ws.archiver().returncode, 0)

    def test_control_files_stop_the_run(self):
        ws = self.ws
        ws.write("list/index", "0\n")
        mbox = ws.root / "mbox"
        for name, extra, stops in [("noarchive", [], True), ("noarchive", ["-f"], True),
                                   ("nowebarchive", [], True), ("nowebarchive", ["-f"], False)]:
            with self.subTest(name=name, extra=extra):
                ctl = ws.write(f"list/control/{name}", "")
                p = run(self.argv(*extra, "-M", mbox))
                ctl.unlink()
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(ws.out.exists(), not stops)
                self.assertEqual(mbox.exists(), not stops)
                if not stops:
                    self.assertTrue((ws.out / "index.html").exists())

    @unittest.skipIf(os.geteuid() == 0, "root reads every file")
    def test_unreadable_control_file_is_absent(self):
        ws = self.ws
        ctl = ws.write("list/control/noarchive", "")
        ctl.chmod(0)
        p = ws.archiver()
        self.assertEqual(p.returncode, 0)
        self.assertTrue((ws.out / "index.html").exists())

    def test_nombox_leaves_the_mbox_alone(self):
        ws = self.ws
        ws.write("list/control/nombox", "")
        mbox = ws.root / "mbox"
        p = ws.archiver(mbox=mbox)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertFalse(mbox.exists())

    def test_output_directory_created_and_mbox_mode(self):
        ws = self.ws
        mbox = ws.root / "mbox"
        old = os.umask(0o022)
        try:
            p = ws.archiver(mbox=mbox)
        finally:
            os.umask(old)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(stat.S_IMODE(ws.out.stat().st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(mbox.stat().st_mode), 0o644)

    def test_list_directory_is_never_written(self):
        ws = self.ws
        ws.write("list/desc", "d\n")
        ws.write("list/index", "1\n")
        ws.write("list/archive/1", "From: a@example.org\nSubject: hi\n\nbody\n")
        for name in ("mail.tpl", "monthly_index.tpl", "monthly_by_date_index.tpl",
                     "monthly_by_author_index.tpl", "main_index.tpl"):
            ws.template(name, "x")
        before = tree_digest(ws.list)
        ws.archiver()
        ws.archiver("-a")
        ws.archiver("-r")
        self.assertEqual(tree_digest(ws.list), before)


if __name__ == "__main__":
    unittest.main()
