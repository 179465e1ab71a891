"""The pages of an archive, end to end through the archiver binary: mail
pages with their plain-text copies and mbox entries, the threaded and sorted
month indexes, the main index, and which files a run writes. The test
templates print every key of every page, so each written file can be
checked whole."""

import email
import email.utils
import html
import mailbox
import os
import re
import sqlite3
import time
import unittest

import linkcheck
from e2e import ARCHIVER, Workspace, WorkspaceTest, corpus_lists, run, tree_digest

MAIL_TPL = """<html><body>
<pre class="keys">
name={{name}}
email={{email}}
subject={{subject}}
date={{date}}
id={{id}}
reference={{reference}}
</pre>
{{:c=0}}{{:r=0}}{{:r=ref}}{{#r}}{{:c=c+1}}{{/r}}{{#if:c>1}}<p class="ref">{{ref.id}}|{{ref.folder}}|{{ref.name}}|{{ref.subject}} <a href="../{{ref.folder}}/{{ref.id}}.html">up</a></p>
{{/if}}{{#each:m=replies}}<p class="reply">{{m.id}}|{{m.folder}}|{{m.name}}|{{m.subject}} <a href="../{{m.folder}}/{{m.id}}.html">down</a></p>
{{/each}}<pre class="content">{{content}}</pre>
</body></html>
"""

INDEX_HEAD = """<html><body>
page=%s
list={{mailinglist}}
desc={{description}}
sub={{sub_description}}
<ul>
"""
INDEX_FOOT = """{{/each}}</ul>
<a href="index.html">thread</a> <a href="subject.html">subject</a> <a href="date.html">date</a> <a href="author.html">author</a> <a href="../index.html">top</a>
</body></html>
"""
# Thread entries link through their own folder: an outside parent's page
# lies in another month.
MONTH_TPL = (INDEX_HEAD % "thread" + "{{#each:m=mails}}<li>{{m.level}}|{{m.id}}|{{m.folder}}|"
             "{{m.date}}|{{m.name}}|{{m.subject}} <a href=\"../{{m.folder}}/{{m.id}}.html\">m</a></li>\n"
             + INDEX_FOOT)
SORTED_TPL = ("{{#each:m=mails}}<li>{{m.id}}|{{m.date}}|{{m.name}}|{{m.subject}} "
              "<a href=\"{{m.id}}.html\">m</a></li>\n" + INDEX_FOOT)

MAIN_TPL = """<html><body>
list={{mailinglist}}
desc={{description}}
total={{total_mails}}
<ul>
{{#each:m=month}}<li>{{m.msgs}}|{{m.date}}|{{m.href}} <a href="{{m.href}}/index.html">t</a> <a href="{{m.href}}/subject.html">s</a> <a href="{{m.href}}/date.html">d</a> <a href="{{m.href}}/author.html">a</a></li>
{{/each}}</ul>
</body></html>
"""

SPAM_TEXT = "The message is a spam"
DELETED_TEXT = "The author explicitly requested no archives via X-No-Archive header"
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]


def install_templates(ws):
    ws.template("mail.tpl", MAIL_TPL)
    ws.template("monthly_index.tpl", MONTH_TPL)
    ws.template("monthly_by_date_index.tpl", INDEX_HEAD % "date" + SORTED_TPL)
    ws.template("monthly_by_author_index.tpl", INDEX_HEAD % "author" + SORTED_TPL)
    ws.template("main_index.tpl", MAIN_TPL)
    ws.template("empty.tpl", "empty {{mailinglist}}\n")


def make_mail(msgid, date, subject=None, sender="Alice <alice@example.org>", headers=(),
              body="Hello.\n"):
    lines = [f"From: {sender}", f"Date: {date}"]
    if msgid is not None:
        lines.append(f"Message-ID: <{msgid}>")
    if subject is not None:
        lines.append(f"Subject: {subject}")
    return "\n".join(lines + list(headers)) + "\n\n" + body


def value(text):
    """A printed key: None when the template printed its tag verbatim
    (the key was absent), else the unescaped text."""
    return None if text.startswith("{{") else html.unescape(text)


def split_item(text):
    return tuple(html.unescape(f) for f in text.split("|"))


def read_mail_page(path):
    text = path.read_bytes().decode("utf-8", "replace")
    keys = dict(re.findall(r"^(\w+)=(.*)$", text.split("</pre>")[0], re.M))
    page = {k: value(v) for k, v in keys.items()}
    ref = re.findall(r'<p class="ref">(.*?) <a ', text)
    page["ref"] = split_item(ref[0]) if ref else None
    page["replies"] = [split_item(r) for r in re.findall(r'<p class="reply">(.*?) <a ', text)]
    content = re.search(r'<pre class="content">(.*)</pre>\n</body>', text, re.S).group(1)
    page["content"] = value(content)
    return page


def read_index(path):
    """(top-level keys, entries) of a month or main index page."""
    text = path.read_text()
    keys = {k: value(v) for k, v in re.findall(r"^(\w+)=(.*)$", text, re.M)}
    return keys, [split_item(i) for i in re.findall(r"<li>(.*?) <a ", text)]


def mbox_bodies(path):
    """The mails of an mbox as an mboxrd reader gives them back."""
    box = mailbox.mbox(str(path))
    try:
        return [re.sub(rb"^>(>*From )", rb"\1", box.get_bytes(key), flags=re.M) for key in box.keys()]
    finally:
        box.close()


def as_mbox_message(raw):
    """What an mbox reader returns for a raw mail archived with a final
    line feed added to its entry."""
    return raw if raw.endswith(b"\n") else raw + b"\n"


def written_since(out, before):
    """The files below out whose modification time is not `before`."""
    return sorted(str(p.relative_to(out)) for p in out.rglob("*")
                  if p.is_file() and not p.name.startswith(".db") and p.stat().st_mtime_ns != before)


def age_files(out, when=1_000_000_000):
    for p in out.rglob("*"):
        if p.is_file():
            os.utime(p, ns=(when, when))
    return when


def without_db(digest):
    return {k: v for k, v in digest.items() if not k.startswith(".db")}


def folder_of(seconds):
    """A month folder from the seconds read back from the database."""
    tm = time.gmtime(seconds)
    return f"{tm.tm_year}-{MONTHS[tm.tm_mon - 1]}"


class Scenario(unittest.TestCase):
    """One archive over several runs: import, an incremental run with a
    reply to an earlier month, a run without news, -r, -I, -X and -a.
    (A display name keeps the blank before its address.)"""

    MAILS = {
        1: make_mail("a1", "Mon, 10 Apr 2023 10:00:00 +0000", "April root",
                     body="Hello April.\nFrom here on, quoted.\n>From there too.\n"),
        2: make_mail("a2", "Wed, 12 Apr 2023 11:30:00 +0000", "Re: April root",
                     "Bob Builder <bob@example.org>",
                     ["In-Reply-To: <a1>", "Content-Type: text/plain; charset=iso-8859-1",
                      "Content-Transfer-Encoding: quoted-printable"],
                     "Caf=E9 au lait, =\nsoft break.\n"),
        3: make_mail("m1", "Tue, 02 May 2023 08:00:00 +0000", None, "zed@example.net",
                     body="No subject here"),
        4: make_mail("m2", "Wed, 03 May 2023 09:00:00 +0000", "Private", "Carol <carol@example.org>",
                     ["X-No-Archive: yes"]),
        5: make_mail("sp", "Thu, 04 May 2023 09:00:00 +0000", "Buy now", "Spam <spam@example.com>",
                     ["X-No-Archive: spam"]),
    }
    NEW_MAILS = {
        6: make_mail("j1", "Thu, 01 Jun 2023 07:00:00 +0000", "Re: Re: April root",
                     "Dave <dave@example.org>",
                     ["In-Reply-To: <a2>", "MIME-Version: 1.0",
                      'Content-Type: multipart/alternative; boundary="b1"'],
                     "MIME notice\n--b1\nContent-Type: text/html\n\n<p>html</p>\n--b1\n"
                     "Content-Type: text/plain\n\nPlain part.\n--b1--\n"),
        7: make_mail("j2", "Fri, 02 Jun 2023 12:00:00 +0000", "Re: nothing", "Erin <erin@example.org>",
                     ["References: <unknown> <m1>"]),
    }

    APRIL = [("0", "000000", "2023-April", "Mon, 10 Apr 2023 10:00:00 UTC", "Alice ", "April root"),
             ("1", "000001", "2023-April", "Wed, 12 Apr 2023 11:30:00 UTC", "Bob Builder ",
              "Re: April root")]
    MAY = [("0", "000002", "2023-May", "Tue, 02 May 2023 08:00:00 UTC", "zed_at_example.net",
            "No subject"),
           ("0", "000003", "2023-May", "Wed, 03 May 2023 09:00:00 UTC", "deleted",
            "deleted (X-No-Archive)")]
    JUNE_THREADED = [
        ("0", "000001", "2023-April", "Wed, 12 Apr 2023 11:30:00 UTC", "Bob Builder ", "Re: April root"),
        ("1", "000005", "2023-June", "Thu, 01 Jun 2023 07:00:00 UTC", "Dave ", "Re: Re: April root"),
        ("0", "000002", "2023-May", "Tue, 02 May 2023 08:00:00 UTC", "zed_at_example.net", "No subject"),
        ("1", "000006", "2023-June", "Fri, 02 Jun 2023 12:00:00 UTC", "Erin ", "Re: nothing"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.ws = Workspace()
        cls.mbox = cls.ws.root / "list.mbox"
        install_templates(cls.ws)
        cls.ws.write("list/desc", "Test list\n")
        cls.ws.write("list/control/listaddress", "test@example.org\n")

    @classmethod
    def tearDownClass(cls):
        cls.ws.cleanup()

    def run_archiver(self, *args, mbox=True):
        p = self.ws.archiver(*args, mbox=self.mbox if mbox else None, env={**os.environ, "TZ": "UTC"})
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(p.stderr, b"")
        return p

    def raw(self, n):
        return (self.ws.list / "archive" / str(n)).read_bytes()

    def check_mail_pages(self, x_flag=False):
        out = self.ws.out
        p = {n: read_mail_page(out / f) for n, f in [
            (1, "2023-April/000000.html"), (2, "2023-April/000001.html"), (3, "2023-May/000002.html"),
            (4, "2023-May/000003.html"), (5, "2023-May/000004.html"), (6, "2023-June/000005.html"),
            (7, "2023-June/000006.html")]}
        self.assertEqual(p[1], {
            "name": "Alice ", "email": "alice_at_example.org", "subject": "April root",
            "date": "Mon, 10 Apr 2023 10:00:00 UTC", "id": "000000", "reference": None, "ref": None,
            "replies": [("000001", "2023-April", "Bob Builder ", "Re: April root")],
            "content": "Hello April.\nFrom here on, quoted.\n>From there too.\n"})
        self.assertEqual(p[2], {
            "name": "Bob Builder ", "email": "bob_at_example.org", "subject": "Re: April root",
            "date": "Wed, 12 Apr 2023 11:30:00 UTC", "id": "000001", "reference": "a1",
            "ref": ("000000", "2023-April", "Alice ", "April root"),
            "replies": [("000005", "2023-June", "Dave ", "Re: Re: April root")],
            "content": "Café au lait, soft break.\n"})
        self.assertEqual(p[3], {
            "name": None, "email": "zed_at_example.net", "subject": "No subject",
            "date": "Tue, 02 May 2023 08:00:00 UTC", "id": "000002", "reference": None, "ref": None,
            "replies": [("000006", "2023-June", "Erin ", "Re: nothing")],
            "content": "No subject here"})
        self.assertEqual(p[4], {
            "name": None, "email": "deleted", "subject": "deleted (X-No-Archive)",
            "date": "Wed, 03 May 2023 09:00:00 UTC", "id": "000003", "reference": None, "ref": None,
            "replies": [], "content": DELETED_TEXT})
        self.assertEqual(p[5], {
            "name": None, "email": "deleted", "subject": "SPAM",
            "date": "Thu, 04 May 2023 09:00:00 UTC", "id": "000004", "reference": None, "ref": None,
            "replies": [], "content": SPAM_TEXT})
        self.assertEqual(p[6], {
            "name": "Dave ", "email": "dave_at_example.org", "subject": "Re: Re: April root",
            "date": "Thu, 01 Jun 2023 07:00:00 UTC", "id": "000005", "reference": "a2",
            "ref": ("000001", "2023-April", "Bob Builder ", "Re: April root"),
            "replies": [], "content": "Plain part.\n"})
        self.assertEqual(p[7], {
            "name": "Erin ", "email": "erin_at_example.org", "subject": "Re: nothing",
            "date": "Fri, 02 Jun 2023 12:00:00 UTC", "id": "000006", "reference": "m1",
            "ref": ("000002", "2023-May", "zed_at_example.net", "No subject"),
            "replies": [], "content": "Hello.\n"})

    def check_copies(self, numbers):
        out = self.ws.out
        froms = {1: "Mon Apr 10 10:00:00 2023", 2: "Wed Apr 12 11:30:00 2023",
                 3: "Tue May 02 08:00:00 2023", 6: "Thu Jun 01 07:00:00 2023",
                 7: "Fri Jun 02 12:00:00 2023"}
        paths = {1: "2023-April/000000.txt", 2: "2023-April/000001.txt", 3: "2023-May/000002.txt",
                 6: "2023-June/000005.txt", 7: "2023-June/000006.txt"}
        for n in numbers:
            self.assertEqual((out / paths[n]).read_bytes(),
                             f"From nobody {froms[n]}\n".encode() + self.raw(n), n)
        # Neither the spam nor the deleted mail keeps a copy.
        self.assertFalse((out / "2023-May/000003.txt").exists())
        self.assertFalse((out / "2023-May/000004.txt").exists())
        self.assertEqual(mbox_bodies(self.mbox), [as_mbox_message(self.raw(n)) for n in numbers])
        # The mbox quotes the From lines of the body, the copy keeps them.
        self.assertIn(b"\n>From here on, quoted.\n>>From there too.\n", self.mbox.read_bytes())

    def check_month(self, folder, label, threaded, by_date, by_author):
        keys = {"list": "test@example.org", "desc": "Test list", "sub": label}
        out = self.ws.out / folder
        self.assertEqual(read_index(out / "index.html"), ({**keys, "page": "thread"}, threaded))
        self.assertEqual((out / "subject.html").read_bytes(), (out / "index.html").read_bytes())
        self.assertEqual(read_index(out / "date.html"), ({**keys, "page": "date"}, by_date))
        self.assertEqual(read_index(out / "author.html"), ({**keys, "page": "author"}, by_author))

    def check_months(self, june_threaded):
        self.check_month("2023-April", "April 2023", self.APRIL,
                         [("000000", "Mon, 10 Apr 2023", "Alice ", "April root"),
                          ("000001", "Wed, 12 Apr 2023", "Bob Builder ", "Re: April root")],
                         [("000000", "Mon, 10 Apr 2023 10:00:00 UTC", "Alice ", "April root"),
                          ("000001", "Wed, 12 Apr 2023 11:30:00 UTC", "Bob Builder ",
                           "Re: April root")])
        # The sorted pages show the raw subject, empty when missing; the spam
        # mail is on none of the pages.
        self.check_month("2023-May", "May 2023", self.MAY,
                         [("000002", "Tue, 02 May 2023", "zed_at_example.net", ""),
                          ("000003", "Wed, 03 May 2023", "deleted", "deleted (X-No-Archive)")],
                         [("000003", "Wed, 03 May 2023 09:00:00 UTC", "deleted",
                           "deleted (X-No-Archive)"),
                          ("000002", "Tue, 02 May 2023 08:00:00 UTC", "zed_at_example.net", "")])
        self.check_month("2023-June", "June 2023", june_threaded,
                         [("000005", "Thu, 01 Jun 2023", "Dave ", "Re: Re: April root"),
                          ("000006", "Fri, 02 Jun 2023", "Erin ", "Re: nothing")],
                         [("000005", "Thu, 01 Jun 2023 07:00:00 UTC", "Dave ", "Re: Re: April root"),
                          ("000006", "Fri, 02 Jun 2023 12:00:00 UTC", "Erin ", "Re: nothing")])
        self.assertEqual(read_index(self.ws.out / "index.html"), (
            {"list": "test@example.org", "desc": "Test list", "total": "6"},
            [("2", "June 2023", "2023-June"), ("2", "May 2023", "2023-May"),
             ("2", "April 2023", "2023-April")]))

    def check_links(self):
        checked, broken = linkcheck.check_site(self.ws.out)
        self.assertGreater(checked, 50)
        self.assertEqual(broken, [])

    def test_runs(self):
        ws, out = self.ws, self.ws.out
        for n, m in self.MAILS.items():
            ws.add_mail(n, m)

        with self.subTest("first run"):
            self.run_archiver()
            self.assertEqual(sorted(p.name for p in out.iterdir() if p.is_dir()),
                             ["2023-April", "2023-May"])
            self.assertEqual(read_mail_page(out / "2023-April/000000.html")["replies"],
                             [("000001", "2023-April", "Bob Builder ", "Re: April root")])
            self.assertEqual(read_index(out / "2023-May/index.html")[1], self.MAY)
            # Five mails, of which the spam is not counted.
            self.assertEqual(read_index(out / "index.html")[0]["total"], "4")
            self.assertEqual(mbox_bodies(self.mbox), [as_mbox_message(self.raw(n)) for n in (1, 2, 3)])
            first = tree_digest(out)

        with self.subTest("incremental run with replies to earlier months"):
            for n, m in self.NEW_MAILS.items():
                ws.add_mail(n, m)
            before = age_files(out)
            self.run_archiver()
            # New pages, copies and attachments (the HTML alternative of mail
            # 6), the pages of the two answered mails, the page of the last
            # mail before them by date (it gains a next mail), the months from
            # the last stored mail (May) on, the threaded index of April (its
            # thread grew) and the main index.
            self.assertEqual(written_since(out, before), [
                "2023-April/000001.html", "2023-April/index.html", "2023-April/subject.html",
                "2023-June/000005.html", "2023-June/000005.txt",
                "2023-June/000005/part-1.html.txt", "2023-June/000006.html",
                "2023-June/000006.txt", "2023-June/author.html", "2023-June/date.html",
                "2023-June/index.html", "2023-June/subject.html",
                "2023-May/000002.html", "2023-May/000004.html", "2023-May/author.html", "2023-May/date.html",
                "2023-May/index.html", "2023-May/subject.html", "index.html"])
            after = tree_digest(out)
            for name in ("index.html", "subject.html", "date.html", "author.html", "000000.html",
                         "000000.txt", "000001.txt"):  # the same bytes for these templates
                self.assertEqual(after[f"2023-April/{name}"], first[f"2023-April/{name}"], name)
            self.check_mail_pages()
            self.check_copies([1, 2, 3, 6, 7])
            self.check_months(self.JUNE_THREADED)
            self.check_links()
            complete = without_db(tree_digest(out))
            mbox = self.mbox.read_bytes()

        with self.subTest("run without new mails"):
            before = age_files(out)
            self.run_archiver()
            self.assertEqual(written_since(out, before), [
                "2023-June/author.html", "2023-June/date.html", "2023-June/index.html",
                "2023-June/subject.html", "index.html"])
            self.assertEqual(without_db(tree_digest(out)), complete)
            self.assertEqual(self.mbox.read_bytes(), mbox)

        with self.subTest("-r rewrites every page and attachment, no copy"):
            before = age_files(out)
            self.run_archiver("-r")
            written = written_since(out, before)
            self.assertEqual([w for w in written if w.endswith(".txt")],
                             ["2023-June/000005/part-1.html.txt"])
            self.assertEqual(len([w for w in written if re.search(r"/\d{6}\.html$", w)]), 7)
            self.assertEqual(len([w for w in written if not re.search(r"\d{6}", w)]), 13)
            self.assertEqual(without_db(tree_digest(out)), complete)
            self.assertEqual(self.mbox.read_bytes(), mbox)

        with self.subTest("-I rebuilds every month, no mail page"):
            before = age_files(out)
            self.run_archiver("-I")
            self.assertEqual(len(written_since(out, before)), 13)
            self.assertEqual(without_db(tree_digest(out)), complete)

        with self.subTest("-X threads without outside parents"):
            self.run_archiver("-X", "-I")
            self.check_months([("0",) + self.JUNE_THREADED[1][1:], ("0",) + self.JUNE_THREADED[3][1:]])
            self.check_links()

        with self.subTest("-a archives everything again"):
            self.mbox.write_bytes(b"stale\n")
            self.run_archiver("-a")
            self.assertEqual(without_db(tree_digest(out)), complete)
            self.assertEqual(self.mbox.read_bytes(), mbox)

        with self.subTest("a page whose raw mail is gone keeps its keys, loses its content"):
            (ws.list / "archive" / "7").unlink()
            self.run_archiver("-r")
            page = read_mail_page(out / "2023-June/000006.html")
            self.assertIsNone(page["content"])
            self.assertEqual(page["ref"], ("000002", "2023-May", "zed_at_example.net", "No subject"))
            self.assertTrue((out / "2023-June/000006.txt").is_file())


class TimeZones(WorkspaceTest):
    """The folder of a mail agrees with its month index whatever TZ says:
    every date shown is the stored wall clock."""

    def test_month_boundaries(self):
        install_templates(self.ws)
        self.ws.add_mail(1, make_mail("e1", "Wed, 31 May 2023 20:00:00 +0000", "Late May"))
        self.ws.add_mail(2, make_mail("e2", "Thu, 01 Jun 2023 02:00:00 +0000", "Early June",
                                      headers=["In-Reply-To: <e1>"]))
        # (TZ, folder, date of mail 1, folder, date of mail 2)
        cases = [
            ("UTC0", "2023-May", "Wed, 31 May 2023 20:00:00", "2023-June", "Thu, 01 Jun 2023 02:00:00"),
            ("JST-9", "2023-June", "Thu, 01 Jun 2023 05:00:00", "2023-June", "Thu, 01 Jun 2023 11:00:00"),
            ("EST5", "2023-May", "Wed, 31 May 2023 15:00:00", "2023-May", "Wed, 31 May 2023 21:00:00"),
        ]
        for tz, folder1, date1, folder2, date2 in cases:
            with self.subTest(tz):
                p = self.ws.archiver("-a", env={**os.environ, "TZ": tz})
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                out = self.ws.out
                page1 = read_mail_page(out / folder1 / "000000.html")
                page2 = read_mail_page(out / folder2 / "000001.html")
                self.assertEqual(page1["date"], date1 + " UTC")
                self.assertEqual(page2["date"], date2 + " UTC")
                self.assertEqual(page1["replies"][0][1], folder2)
                self.assertEqual(page2["ref"][1], folder1)
                day, month, year, clock = date1.split()[1:5]
                self.assertTrue((out / folder1 / "000000.txt").read_bytes().startswith(
                    f"From nobody {date1[:3]} {month} {day} {clock} {year}\n".encode()))
                listed = {}
                for month_dir in {folder1, folder2}:
                    for entry in read_index(out / month_dir / "index.html")[1]:
                        listed.setdefault(entry[1], set()).add(entry[2])
                self.assertEqual(listed, {"000000": {folder1}, "000001": {folder2}})
                self.assertEqual(linkcheck.check_site(out)[1], [])
                for d in out.iterdir():
                    if d.is_dir():
                        for f in d.iterdir():
                            f.unlink()
                        d.rmdir()


class BadInput(WorkspaceTest):
    """Damaged or hostile mails get a page with what can be decoded; none
    stops the run or costs another mail its page."""

    def test_damaged_mails(self):
        install_templates(self.ws)
        date = "Mon, 06 Mar 2023 10:00:%02d +0000"
        nested = "".join(f'Content-Type: multipart/mixed; boundary="n{i}"\n\n--n{i}\n'
                         for i in range(1, 200)) + "Content-Type: text/plain\n\ndeep text\n"
        mails = [
            ("unterminated", ['Content-Type: multipart/mixed; boundary="XX"'],
             "preamble\n--XX\nContent-Type: text/plain\n\nunterminated part\n", "unterminated part\n"),
            ("no-delimiter", ['Content-Type: multipart/mixed; boundary="YY"'],
             "no delimiter at all\n", "no delimiter at all\n"),
            ("no-boundary", ["Content-Type: multipart/mixed"], "--ZZ\n\nx\n",
             "Malformed multipart email"),
            ("unknown-charset", ["Content-Type: text/plain; charset=x-unknown-42"],
             "caf\xe9 unknown\n", None),
            ("one-long-line", [], "A" * (10 * 1024 * 1024) + "\n", "A" * (10 * 1024 * 1024) + "\n"),
            ("own-parent", ["In-Reply-To: <own-parent>"], "me again\n", "me again\n"),
            ("cycle-a", ["In-Reply-To: <cycle-b>"], "a\n", "a\n"),
            ("cycle-b", ["References: <cycle-a>"], "b\n", "b\n"),
            ("deep-nesting", ['Content-Type: multipart/mixed; boundary="n0"'], "--n0\n" + nested, None),
            ("bad-base64", ["Content-Transfer-Encoding: base64"], "aGVsbG8=\n!!!!\n", None),
            ("last", [], "still here\n", "still here\n"),
        ]
        for i, (msgid, headers, body, _) in enumerate(mails, start=1):
            self.ws.add_mail(i, make_mail(msgid, date % i, msgid, headers=headers, body=body).encode(
                "latin-1"))
        mbox = self.ws.root / "mbox"
        p = self.ws.archiver(mbox=mbox, env={**os.environ, "TZ": "UTC"})
        self.assertEqual(p.returncode, 0, p.stderr.decode())

        out = self.ws.out / "2023-March"
        for i, (msgid, _, _, content) in enumerate(mails, start=1):
            with self.subTest(msgid):
                page = read_mail_page(out / f"{i - 1:06d}.html")
                self.assertEqual(page["subject"], msgid)
                self.assertIsNotNone(page["content"])
                if content is not None:
                    self.assertEqual(page["content"], content)
                raw = (self.ws.list / "archive" / str(i)).read_bytes()
                self.assertEqual((out / f"{i - 1:06d}.txt").read_bytes()[-len(raw):], raw)
        own = read_mail_page(out / "000005.html")
        self.assertEqual((own["ref"][0], own["replies"]), ("000005", [own["ref"]]))
        threaded = [e[:2] for e in read_index(out / "index.html")[1]]
        # The own parent is listed as its own outside parent; the cycle ends.
        self.assertIn([("0", "000005"), ("1", "000005")],
                      [threaded[k:k + 2] for k in range(len(threaded))])
        self.assertIn([("0", "000007"), ("1", "000006"), ("2", "000007")],
                      [threaded[k:k + 3] for k in range(len(threaded))])
        self.assertEqual(linkcheck.check_site(self.ws.out)[1], [])
        self.assertEqual(mbox_bodies(mbox), [
            as_mbox_message((self.ws.list / "archive" / str(i)).read_bytes())
            for i in range(1, len(mails) + 1)])


class Corpora(unittest.TestCase):
    """Every real list archives completely: each mail its page and copy,
    every link resolves, the mbox gives back exactly the archived mails."""

    def test_corpus_lists(self):
        for list_dir in corpus_lists():
            with self.subTest(list_dir.name):
                self.check_list(list_dir, "UTC")
        # A zone far from UTC moves mails across month boundaries.
        for list_dir in corpus_lists()[:2]:
            with self.subTest(list_dir.name + " in another zone"):
                self.check_list(list_dir, "NZST-12NZDT")

    def check_list(self, list_dir, tz):
        ws = Workspace()
        self.addCleanup(ws.cleanup)
        install_templates(ws)
        mbox = ws.root / "mbox"
        p = run([ARCHIVER, "-m", list_dir, "-t", ws.templates, "-A", ws.out, "-M", mbox],
                env={**os.environ, "TZ": tz})
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        count = int((list_dir / "index").read_text().split()[0])
        db = sqlite3.connect(ws.out / ".db")
        db.text_factory = bytes  # addresses are stored as found, not always UTF-8
        rows = db.execute("select idx, strftime('%s', date), email, spam, msgid from mails "
                          "order by idx").fetchall()
        db.close()
        # A mail that repeats a stored one is archived once, under the first
        # number.
        stored = {r[0] for r in rows}
        copies = {int(n): int(m) for n, m in re.findall(
            rb"(?m)^archiver: mail \((\d+)\) is mail \((\d+)\) delivered again", p.stderr)}
        self.assertEqual(sorted(set(range(1, count + 1)) - stored), sorted(copies))
        self.assertLessEqual(set(copies.values()), stored)
        archived = []
        for idx, seconds, address, spam, _ in rows:
            stem = ws.out / folder_of(int(seconds)) / f"{idx - 1:06d}"
            self.assertTrue(stem.with_suffix(".html").is_file(), idx)
            kept = not spam and address != b"deleted"
            self.assertEqual(stem.with_suffix(".txt").is_file(), kept, idx)
            if kept:
                raw = (list_dir / "archive" / str(idx)).read_bytes()
                self.assertEqual(stem.with_suffix(".txt").read_bytes().split(b"\n", 1)[1], raw, idx)
                archived.append(as_mbox_message(raw))
        checked, broken = linkcheck.check_site(ws.out)
        self.assertGreater(checked, count)
        self.assertEqual(broken, [])
        self.assertEqual(mbox_bodies(mbox), archived)
        for page in ws.out.rglob("*.html"):
            try:
                page.read_bytes().decode("utf-8")
            except UnicodeDecodeError as e:
                self.fail(f"{page.relative_to(ws.out)} is not UTF-8: {e}")
        # A mail that gives a date in a Received: header is never filed in 1970.
        for idx, seconds, _, _, _ in rows:
            if time.gmtime(int(seconds)).tm_year == 1970:
                received = email.message_from_bytes(
                    (list_dir / "archive" / str(idx)).read_bytes()).get_all("Received", [])
                dates = [email.utils.parsedate_tz(str(h).rsplit(";", 1)[-1]) for h in received]
                self.assertEqual([d for d in dates if d], [], f"mail {idx} filed in 1970")


if __name__ == "__main__":
    unittest.main()
