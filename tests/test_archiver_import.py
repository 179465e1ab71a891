"""archiver-import end to end: the corpora through an mbox and a Maildir
and back, deliveries in parallel, imports killed midway, memory against
the mbox's size, bad input, and what the archiver says of a directory that
is no list."""

import os
import random
import re
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from e2e import (ARCHIVER, ARCHIVER_IMPORT, BIN_DIR, SOURCE_DIR, corpus_lists, run, summary_line,
                 tree_digest)

QUOTED = re.compile(rb"^(>*From )", re.M)
FROM_LINE = b"From list@example.org Mon Jan  1 00:00:00 2024\n"


def to_mboxrd(mails, times=None):
    """The mails as one mboxrd: a "From " line (with the time given, in
    seconds, else a fixed one), the mail with every ^>*From line quoted once
    more, a blank line."""
    def from_line(i):
        if times is None:
            return FROM_LINE
        when = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(times[i]))
        return f"From list@example.org {when}\n".encode()
    return b"".join(from_line(i) + QUOTED.sub(rb">\1", m) + b"\n" for i, m in enumerate(mails))


def to_maildir(mails, root, times=None):
    """The mails as a Maildir below root, shuffled between cur/ and new/ and
    written in another order than their delivery's, with a file being
    written in tmp/; each file with the time given (in nanoseconds)."""
    for sub in ("cur", "new", "tmp"):
        (root / sub).mkdir(parents=True)
    order = list(range(len(mails)))
    random.Random(7).shuffle(order)
    for i in order:
        # Microseconds that sort wrongly as text (9 before 10).
        name = f"1700000000.M{i}P{4242}.host"
        path = root / "cur" / f"{name}:2,S" if i % 2 else root / "new" / name
        path.write_bytes(mails[i])
        if times is not None:
            os.utime(path, ns=(times[i], times[i]))
    (root / "tmp" / "1700000001.M1P1.host").write_bytes(b"Subject: half\n")


def list_mails(list_dir):
    """The mails a list directory counts, in order."""
    index = int((list_dir / "index").read_text() or 0)
    return [(list_dir / "archive" / str(n)).read_bytes() for n in range(1, index + 1)]


def first_line(path):
    return path.read_bytes().split(b"\n", 1)[0].decode()


class ImportTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="archiver-import-"))
        self.addCleanup(shutil.rmtree, self.root, True)

    def importer(self, list_dir, *args, stdin=None):
        return run([ARCHIVER_IMPORT, "-m", list_dir, *args], input=stdin)

    def assert_round_trip(self, source_list, name):
        """source_list through an mboxrd and a Maildir (the files' times in
        the "From " lines and on the files) and archiver-import: the same
        mails, description, address and, archived, the same site."""
        templates = SOURCE_DIR / "templates"
        mails = list_mails(source_list)
        times = [os.stat(source_list / "archive" / str(n)).st_mtime_ns
                 for n in range(1, len(mails) + 1)]
        options = ["-d", first_line(source_list / "desc"),
                   "-a", first_line(source_list / "control" / "listaddress")]
        mbox = self.root / f"{name}.mbox"
        mbox.write_bytes(to_mboxrd(mails, [t // 10**9 for t in times]))
        maildir = self.root / f"{name}.maildir"
        to_maildir(mails, maildir, times)
        want = self.root / f"{name}.site"
        r = run([ARCHIVER, "-m", source_list, "-t", templates, "-A", want], env={"TZ": "UTC"})
        self.assertEqual(r.returncode, 0, r.stderr)
        for kind, source in (("mbox", mbox), ("maildir", maildir)):
            list_dir = self.root / f"{name}.{kind}.list"
            r = self.importer(list_dir, *options, source)
            self.assertEqual((r.returncode, r.stderr), (0, b""), kind)
            self.assertEqual(list_mails(list_dir), mails, kind)
            for file in ("desc", "control/listaddress"):
                self.assertEqual(first_line(list_dir / file), first_line(source_list / file))
            site = self.root / f"{name}.{kind}.site"
            r = run([ARCHIVER, "-m", list_dir, "-t", templates, "-A", site], env={"TZ": "UTC"})
            self.assertEqual(r.returncode, 0, r.stderr)
            got, expected = tree_digest(site), tree_digest(want)
            got.pop(".db"), expected.pop(".db")
            self.assertEqual(got, expected, kind)

    def test_a_list_comes_back_byte_for_byte_and_gives_the_same_site(self):
        # CRLF as sent, "From " lines of every quoting in bodies, a mail
        # without an empty line, and mails without a date, which the
        # archiver files by their files' time.
        source = self.root / "fixture"
        (source / "archive").mkdir(parents=True)
        (source / "control").mkdir()
        (source / "desc").write_text("Widgets talk\n")
        (source / "control" / "listaddress").write_text("widgets@example.org\n")
        mails = [
            b"From: Ann <ann@example.org>\r\nSubject: crlf\r\nMessage-ID: <1@x>\r\n"
            b"Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nFrom the start\r\n>From one\r\n",
            b"From: Bob <bob@example.org>\nSubject: no date\nMessage-ID: <2@x>\n\n"
            b"\nFrom here\n\n>>From two\n\nFrom\n",
            b"From: Cy <cy@example.org>\nSubject: all head\nMessage-ID: <3@x>\n",
            b"From: Di <di@example.org>\nSubject: no date either\nIn-Reply-To: <2@x>\n\nend\n\n",
        ]
        for n, (mail, when) in enumerate(zip(mails, (1704103200, 1709290800, 1709377200,
                                                     1712059200)), 1):
            path = source / "archive" / str(n)
            path.write_bytes(mail)
            os.utime(path, (when, when))
        (source / "index").write_text(f"{len(mails)}\n")
        self.assert_round_trip(source, "fixture")

    def test_corpora_come_back_byte_for_byte_and_give_the_same_site(self):
        for corpus in corpus_lists():
            with self.subTest(corpus.name):
                self.assert_round_trip(corpus, corpus.name)

    def test_parallel_deliveries_take_distinct_numbers(self):
        list_dir = self.root / "list"
        mails = [f"Message-ID: <{i}@example.org>\nSubject: {i}\n\n{'x' * (i * 97)}\n".encode()
                 for i in range(100)]
        procs = [subprocess.Popen([ARCHIVER_IMPORT, "-m", list_dir], stdin=subprocess.PIPE,
                                  stderr=subprocess.PIPE) for _ in mails]
        # Every process is started before any gets its mail: they race for
        # the list's creation, its lock and the numbers.
        for proc, mail in zip(procs, mails):
            proc.stdin.write(FROM_LINE + mail)
            proc.stdin.close()
        for proc in procs:
            self.assertEqual(proc.wait(timeout=120), 0, proc.stderr.read())
            proc.stderr.close()
        self.assertEqual((list_dir / "index").read_text(), "100\n")
        self.assertEqual(sorted(list_mails(list_dir)), sorted(mails))
        self.assertEqual(sorted(os.listdir(list_dir / "archive")),
                         sorted(str(n) for n in range(1, 101)))

    def test_deliveries_racing_archiver_runs(self):
        # Runs of the archiver while mails come in: each finds every mail
        # that "index" counts (-v would name one it cannot open) and the
        # last one archives them all.
        list_dir = self.root / "list"
        site = self.root / "site"
        self.assertEqual(self.importer(list_dir, "-a", "race@example.org",
                                       stdin=b"Message-ID: <0@x>\nSubject: 0\n\n0\n").returncode, 0)
        templates = SOURCE_DIR / "templates"
        deliveries = []
        for i in range(1, 60):
            proc = subprocess.Popen([ARCHIVER_IMPORT, "-m", list_dir], stdin=subprocess.PIPE)
            proc.stdin.write(f"Message-ID: <{i}@x>\nSubject: {i}\n\n{i}\n".encode())
            proc.stdin.close()
            deliveries.append(proc)
            if i % 10 == 0:
                r = run([ARCHIVER, "-v", "-m", list_dir, "-t", templates, "-A", site])
                self.assertEqual(r.returncode, 0)
                self.assertRegex(r.stderr.decode(), "^" + summary_line(r"\d+") + "$")
        for proc in deliveries:
            self.assertEqual(proc.wait(timeout=120), 0)
        r = run([ARCHIVER, "-v", "-m", list_dir, "-t", templates, "-A", site])
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stderr.decode(), "^" + summary_line(r"\d+") + "$")
        pages = [p for p in site.glob("*-*/0000*.html")]
        self.assertEqual(len(pages), 60)

    def test_killed_imports_never_count_a_mail_twice_or_a_file_not_whole(self):
        # Three times the mails that one commit takes, of sizes from a line
        # to 30 KB.
        rng = random.Random(30)
        mails = [f"Message-ID: <{i}@example.org>\n\n".encode() + b"y" * rng.choice((1, 900, 30000))
                 + b"\nFrom here\n" for i in range(3000)]
        mbox = self.root / "big.mbox"
        mbox.write_bytes(to_mboxrd(mails))
        list_dir = self.root / "list"
        # Kills land anywhere in the time a whole import takes here.
        started = time.monotonic()
        self.assertEqual(self.importer(self.root / "timed", mbox).returncode, 0)
        whole = time.monotonic() - started
        counts = []
        for _ in range(10):
            proc = subprocess.Popen([ARCHIVER_IMPORT, "-u", "-m", list_dir, mbox],
                                    stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, whole))
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            if not (list_dir / "index").exists():
                continue
            stored = list_mails(list_dir)
            # Each number counted holds the whole mail of its place: none
            # is cut short, none is there twice.
            self.assertEqual(stored, mails[:len(stored)])
            counts.append(len(stored))
        r = self.importer(list_dir, "-u", "-v", mbox)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(list_mails(list_dir), mails)
        self.assertIn(f"{3000 - counts[-1]} mails added, {counts[-1]} skipped".encode(), r.stderr)
        self.assertEqual(sorted(os.listdir(list_dir / "archive")),
                         sorted(str(n) for n in range(1, 3001)))

    def test_memory_stays_flat_however_large_the_mbox(self):
        def peak_rss_kb(mbox):
            list_dir = self.root / f"list-{mbox.name}"
            pid = os.spawnv(os.P_NOWAIT, str(ARCHIVER_IMPORT), [str(ARCHIVER_IMPORT), "-m", str(list_dir), str(mbox)])
            _, status, usage = os.wait4(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
            return usage.ru_maxrss

        small = self.root / "small.mbox"
        small.write_bytes(to_mboxrd([b"Subject: small\n\nx\n"]))
        large = self.root / "large.mbox"
        line = b"z" * 1000 + b"\n"
        with large.open("wb") as out:
            # One mail of 160 MB and a few of a line, written as they go.
            out.write(FROM_LINE + b"Subject: large\n\n")
            for _ in range(160000):
                out.write(line)
            out.write(b"\n" + to_mboxrd([b"Subject: after\n\n>From x\n"] * 3))
        growth = peak_rss_kb(large) - peak_rss_kb(small)
        self.assertLess(growth, 4096, f"peak RSS grew by {growth} KB with the mbox's size")
        self.assertEqual((self.root / "list-large.mbox" / "index").read_text(), "4\n")
        self.assertEqual(os.path.getsize(self.root / "list-large.mbox" / "archive" / "1"),
                         len(b"Subject: large\n\n") + 160000 * len(line))

    def test_bad_input_is_said_and_leaves_no_numbered_file(self):
        good = to_mboxrd([b"Subject: a\n\none\n"])
        cases = [
            # (what, files below root, arguments after -m list, stdin, status, message, index)
            ("a missing file", {}, ["missing.mbox"], None, 1,
             b"archiver-import: Unable to open missing.mbox: No such file or directory", None),
            ("no From line", {"m": b"Subject: x\n\nbody\n"}, ["m"], None, 1,
             b'archiver-import: m: not an mbox: no "From " line before line 1', "0\n"),
            ("a truncated last mail", {"m": good + FROM_LINE + b"Subject: b\n\ncut"}, ["m"], None,
             1, b"archiver-import: m, mail at line 6: cut short", "1\n"),
            ("a mail of 0 bytes", {}, [], b"", 1,
             b"archiver-import: standard input: an empty mail, not imported", "0\n"),
            ("a directory that is no Maildir", {"d/x": b"x"}, ["d"], None, 1,
             b"archiver-import: d: not a Maildir: neither cur/ nor new/", "0\n"),
            # A delivery that cannot be stored says to try again later
            # (EX_TEMPFAIL), which a mail server's pipe does.
            ("an index holding text", {"list/index": b"lots\n", "list/archive/1": b"A: 1\n"},
             [], b"A: 2\n", 75, b"list/index: failed to convert lots into a mail number", "lots\n"),
            ("a directory that is no list", {"list/new/1": b"A: 1\n"}, [], b"A: 2\n", 75,
             b"archiver-import: list has neither 'index' nor 'archive/' and is not empty", None),
            ("an unknown option", {}, ["-x"], b"", 1, b"Usage: archiver-import [-ouv]", None),
        ]
        for what, files, args, stdin, status, message, index in cases:
            with self.subTest(what):
                root = Path(tempfile.mkdtemp(dir=self.root))
                for name, data in files.items():
                    (root / name).parent.mkdir(parents=True, exist_ok=True)
                    (root / name).write_bytes(data)
                r = run([ARCHIVER_IMPORT, "-m", "list", *args], input=stdin, cwd=root)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                if index is None:
                    self.assertFalse((root / "list" / "index").exists())
                else:
                    self.assertEqual((root / "list" / "index").read_text(), index)
                    n = int(index) if index.strip().isdigit() else 1
                    self.assertFalse((root / "list" / "archive" / str(n + 1)).exists())

    def test_mails_above_index_that_no_import_left_are_kept(self):
        # A list manager's delivery written before it raised "index", and
        # mails whose "index" was zeroed: a delivery (which a mail server
        # tries again) and an mbox import both stop before writing.
        mbox = self.root / "more.mbox"
        mbox.write_bytes(to_mboxrd([b"Subject: new\n\nx\n"]))
        lists = [("a delivery not counted yet", "2\n", 3, 3),
                 ("mails under an index of 0", "0\n", 3, 1)]
        for what, index, mails, named in lists:
            for args, stdin, status in (([], b"Subject: new\n\ny\n", 75), ([mbox], None, 1)):
                with self.subTest(what, source="stdin" if stdin else "mbox"):
                    list_dir = Path(tempfile.mkdtemp(dir=self.root)) / "list"
                    (list_dir / "archive").mkdir(parents=True)
                    (list_dir / "index").write_text(index)
                    files = {n: f"Message-ID: <{n}@example.org>\n\nmail {n}\n".encode()
                             for n in range(1, mails + 1)}
                    for n, data in files.items():
                        (list_dir / "archive" / str(n)).write_bytes(data)
                    r = self.importer(list_dir, *args, stdin=stdin)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(f"list/archive/{named} is above 'index' ({index.strip()}) and "
                                  "was not left by an import: raise 'index'".encode(), r.stderr)
                    self.assertEqual((list_dir / "index").read_text(), index)
                    self.assertEqual(sorted(os.listdir(list_dir / "archive")),
                                     sorted(str(n) for n in files))
                    for n, data in files.items():
                        self.assertEqual((list_dir / "archive" / str(n)).read_bytes(), data)

    def test_an_unwritable_list_is_said(self):
        list_dir = self.root / "list"
        self.assertEqual(self.importer(list_dir, stdin=b"A: 1\n").returncode, 0)
        os.chmod(list_dir / "archive", 0o555)
        os.chmod(list_dir, 0o555)
        self.addCleanup(os.chmod, list_dir, 0o755)
        self.addCleanup(os.chmod, list_dir / "archive", 0o755)
        os.chmod(self.root, 0o755)
        # Root writes anywhere: the import then runs as another user.
        user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        r = run([*user, ARCHIVER_IMPORT, "-m", list_dir], input=b"A: 2\n")
        self.assertEqual(r.returncode, 75)
        self.assertIn(b"Permission denied", r.stderr)
        mbox = self.root / "one.mbox"
        mbox.write_bytes(to_mboxrd([b"A: 3\n"]))
        os.chmod(mbox, 0o644)
        r = run([*user, ARCHIVER_IMPORT, "-m", list_dir, mbox])
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"Permission denied", r.stderr)
        self.assertEqual(list_mails(list_dir), [b"A: 1\n"])


class DocumentedRecipes(unittest.TestCase):
    """The migration recipes of the README, run as written with their paths
    moved below a temporary directory."""

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="archiver-import-docs-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        text = (SOURCE_DIR / "README.md").read_text()
        self.section = re.search(r"^## Bringing mails in.*?(?=^## )", text, re.S | re.M).group(0)

    def localize(self, command):
        moved = {
            "/var/lib/lists/": f"{self.root}/lists/",
            "/var/lib/mailman/archives/private/widgets.mbox/widgets.mbox": f"{self.root}/mailman.mbox",
            "/home/ann/Maildir/.gadgets": f"{self.root}/Maildir/.gadgets",
            "$local_part": "widgets",
        }
        argv = shlex.split(command)
        self.assertIn(Path(argv[0]).name, ("archiver-import", "archiver"))
        for i, arg in enumerate(argv):
            for old, new in moved.items():
                arg = arg.replace(old, new)
            argv[i] = arg
        argv[0] = str(BIN_DIR / Path(argv[0]).name)
        return argv

    def commands(self, program):
        return [line for block in re.findall(r"^```sh\n(.*?)^```", self.section, re.S | re.M)
                for line in block.splitlines()
                if line.startswith(program + " ") and "/var/lib/lists/" in line]

    def test_mailman_and_maildir_imports(self):
        mails = [b"Message-ID: <1@example.org>\nSubject: one\n\nFrom the start\n",
                 b"Message-ID: <2@example.org>\nSubject: two\r\n\r\nbody\r\n"]
        # Mailman's mbox quotes only body lines that begin with "From ".
        mboxo = b"".join(FROM_LINE + re.sub(rb"^From ", b">From ", m, flags=re.M) + b"\n"
                         for m in mails)
        (self.root / "mailman.mbox").write_bytes(mboxo)
        to_maildir(mails, self.root / "Maildir" / ".gadgets")
        (self.root / "lists").mkdir()
        imports = self.commands("archiver-import")
        self.assertEqual(len(imports), 2)
        for command in imports:
            for _ in range(2):  # run again: -u adds nothing
                r = run(self.localize(command))
                self.assertEqual(r.returncode, 0, r.stderr)
        for name in ("widgets", "gadgets"):
            self.assertEqual(list_mails(self.root / "lists" / name), mails, name)
        self.assertEqual(first_line(self.root / "lists" / "widgets" / "desc"), "Talk about widgets")
        archive = [c for c in self.commands("archiver") if " -m /var/lib/lists/widgets " in c]
        (self.root / "www" / "lists").mkdir(parents=True)  # as the README makes it
        argv = [a.replace("/var/www/", f"{self.root}/www/")
                 .replace("/usr/share/archiver/templates", str(SOURCE_DIR / "templates"))
                for a in self.localize(archive[0])]
        r = run(argv)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue((self.root / "www" / "lists" / "widgets" / "index.html").exists())

    def test_mail_server_pipes(self):
        pipes = re.findall(r'"\|(/usr/bin/archiver-import [^"]*)"', self.section)
        pipes += re.findall(r"^  command = (/usr/bin/archiver-import .*)$", self.section, re.M)
        self.assertEqual(len(pipes), 2)
        (self.root / "lists").mkdir()
        for i, command in enumerate(pipes):
            mail = f"Return-Path: <a@example.org>\nMessage-ID: <{i}@example.org>\n\nhi\n".encode()
            r = run(self.localize(command), input=b"From a@example.org Sat Jan  2 10:00:00 2027\n" + mail)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(list_mails(self.root / "lists" / "widgets")[-1], mail)
