"""The month a mail is filed under when its Date: header is missing, fits no
layout or lies outside the years a date can have, and the text of pages
made from mails in any character set or in none: every page is well-formed
UTF-8. End to end through the archiver binary, checking the row, the page
and the month."""

import calendar
import json
import os
import re
import shutil
import sqlite3
import time
import unittest

from e2e import SOURCE_DIR, WorkspaceTest
from test_pages import MONTHS, install_templates, read_index, read_mail_page

ENV = dict(os.environ, TZ="UTC")
FFFD = "\ufffd"


def mail(msgid, headers, body="Hello.\n"):
    """A mail's bytes: a From: and a Message-ID: header, `headers` (bytes or
    text lines), then the body."""
    lines = [b"From: Alice <alice@example.org>", f"Message-ID: <{msgid}>".encode()]
    lines += [h if isinstance(h, bytes) else h.encode() for h in headers]
    return b"\n".join(lines) + b"\n\n" + (body if isinstance(body, bytes) else body.encode())


def rows(ws, sql):
    con = sqlite3.connect(ws.out / ".db")
    con.text_factory = bytes
    try:
        return con.execute(sql).fetchall()
    finally:
        con.close()


def html_pages(out):
    return sorted(out.rglob("*.html"))


class MailDates(WorkspaceTest):
    """Without a usable Date: the topmost Received: date that parses files
    the mail, else its file's modification time; never January 1970."""

    # (message id, headers, file time as "YYYY-MM-DD HH:MM:SS" UTC or None,
    #  stored date, warns about its Date: header)
    CASES = [
        ("dated", ["Date: Tue, 4 Mar 2025 10:00:00 +0000",
                   "Received: by list.example.org; Wed, 5 Mar 2025 10:00:00 +0000"],
         None, "2025-03-04 10:00:00", False),
        ("received", ["Received: from relay by list.example.org; Tue, 10 Jun 2025 10:00:00 +0200",
                      "Received: from a by relay; Mon, 9 Jun 2025 23:00:00 +0000"],
         None, "2025-06-10 08:00:00", False),
        ("file-time", ["Subject: nothing dated"], "2024-02-15 12:00:00", "2024-02-15 12:00:00",
         False),
        ("bad-received-first", ["Date: next tuesday",
                                "Received: from x by list.example.org; sometime soon",
                                "Received: from y by x;\n\tSat, 7 Jun 2025 06:30:00 GMT"],
         None, "2025-06-07 06:30:00", True),
        ("year-zero", ["Date: Sat, 01 Jan 0000 00:00:00 +0000",
                       "Received: by list.example.org; 8 Jun 2025 10:00:00 +0000"],
         None, "2025-06-08 10:00:00", True),
        ("past-9999", ["Date: Fri, 31 Dec 9999 23:00:00 -0100"], "2024-02-16 00:00:00",
         "2024-02-16 00:00:00", True),
        ("before-year-1", ["Date: Mon, 01 Jan 0001 00:30:00 +0100"], "2024-02-17 00:00:00",
         "2024-02-17 00:00:00", True),
        # Two-digit years after a weekday and before a zone name, with blanks
        # after "Date:", are 2000-2049 and 1950-1999.
        ("two-digit-year", ["Date:   Fri, 30 Oct 20 13:19:38 GMT"], None, "2020-10-30 13:19:38",
         False),
        ("two-digit-year-1900s", ["Date: Thu, 30 Oct 97 13:19:38 GMT"], None,
         "1997-10-30 13:19:38", False),
        # A file time in the future is kept as it is.
        ("future-file", [], "2101-01-01 00:00:00", "2101-01-01 00:00:00", False),
    ]

    def test_fallbacks(self):
        install_templates(self.ws)
        for n, (msgid, headers, file_time, _, _) in enumerate(self.CASES, start=1):
            self.ws.add_mail(n, mail(msgid, headers + [f"Subject: {msgid}"]))
            if file_time is not None:
                seconds = calendar.timegm(time.strptime(file_time, "%Y-%m-%d %H:%M:%S"))
                os.utime(self.ws.list / "archive" / str(n), (seconds, seconds))
        p = self.ws.archiver(env=ENV)
        self.assertEqual(p.returncode, 0, p.stderr)
        warnings = p.stderr.decode().splitlines()

        stored = dict(rows(self.ws, "select msgid, date from mails"))
        for n, (msgid, headers, _, date, warns) in enumerate(self.CASES, start=1):
            with self.subTest(msgid):
                self.assertEqual(stored[msgid.encode()].decode(), date)
                year, month = int(date[:4]), int(date[5:7])
                folder = self.ws.out / f"{year}-{MONTHS[month - 1]}"
                page = read_mail_page(folder / f"{n - 1:06d}.html")
                self.assertEqual(page["subject"], msgid)
                self.assertIn(f"{date[8:10]} {MONTHS[month - 1][:3]} {year} {date[11:]} UTC",
                              page["date"])
                listed = [e[1] for e in read_index(folder / "index.html")[1]]
                self.assertIn(f"{n - 1:06d}", listed)
                date_header = [h for h in headers if h.startswith("Date:")]
                expected = [f"archiver: invalid date, skipping: {h[6:]}" for h in date_header]
                self.assertEqual([w for w in warnings if w in expected], expected if warns else [])
        self.assertFalse([w for w in warnings if "sometime soon" in w or "Received" in w])

        # Every month once in the main index, and its counts add up.
        keys, months = read_index(self.ws.out / "index.html")
        labels = [m[1] for m in months]
        self.assertEqual(len(labels), len(set(labels)), labels)
        self.assertNotIn("January 1970", labels)
        self.assertEqual(sum(int(m[0]) for m in months), len(self.CASES))
        self.assertEqual(int(keys["total"]), len(self.CASES))
        self.assertEqual(rows(self.ws, "select count(*) from mails where date is null"), [(0,)])


class PageText(WorkspaceTest):
    """Mails in charsets beyond the common ones, in none, or not valid in
    the one they name: every page is well-formed UTF-8, with U+FFFD for
    what cannot be converted."""

    DATE = "Date: Mon, 6 Mar 2023 10:00:%02d +0000"
    CASES = [
        # (message id, headers, body, subject shown, body shown)
        ("windows-1254", [b"Subject: =?windows-1254?Q?G=FCne=FE?=",
                          b"Content-Type: text/plain; charset=windows-1254"],
         b"\xdeu \xe7ok g\xfczel\n", "Güneş", "Şu çok güzel\n"),
        ("gb2312", [b"Subject: =?gb2312?B?1tDOxA==?=",
                    b"Content-Type: text/plain; charset=\"gb2312\""],
         b"\xd6\xd0\xce\xc4\n", "中文", "中文\n"),
        ("ks_c", [b"Content-Type: text/plain; charset=ks_c_5601-1987", b"Subject: ks_c"],
         b"\xc7\xd1\n", "ks_c", "한\n"),
        ("raw-latin1-headers", [b"Subject: caf\xe9 cr\xe8me"], b"plain\n",
         f"caf{FFFD} cr{FFFD}me", "plain\n"),
        ("raw-utf8-headers", ["Subject: café".encode()], b"plain\n", "café", "plain\n"),
        ("invalid-utf8-kinds", [b"Subject: kinds", b"Content-Type: text/plain; charset=utf-8"],
         b"overlong \xc0\xaf, surrogate \xed\xa0\x80, stray \xff, cut \xe2\x82\n", "kinds",
         f"overlong {FFFD * 2}, surrogate {FFFD * 3}, stray {FFFD}, cut {FFFD}\n"),
        ("no-charset", [b"Subject: no charset"], b"caf\xe9\n", "no charset", f"caf{FFFD}\n"),
        ("unknown-charset", [b"Subject: unknown", b"Content-Type: text/plain; charset=x-foo-1"],
         b"na\xefve caf\xc3\xa9\n", "unknown", f"na{FFFD}ve café\n"),
        ("invalid-in-charset", [b"Subject: sjis", b"Content-Type: text/plain; charset=shift_jis"],
         b"\x93\xfa\xff\x96\x7b\n", "sjis", f"日{FFFD}本\n"),
        ("qp-windows-1254", [b"Subject: qp", b"Content-Type: text/plain; charset=windows-1254",
                             b"Content-Transfer-Encoding: quoted-printable"],
         b"=FEu=\n\n", "qp", "şu\n"),
    ]

    def test_pages_are_utf8(self):
        install_templates(self.ws)
        for n, (msgid, headers, body, _, _) in enumerate(self.CASES, start=1):
            date = (self.DATE % n).encode()
            self.ws.add_mail(n, mail(msgid, [date] + headers, body))
        # A sender whose address and name carry raw 8-bit bytes: the address
        # is stored as found, and shown well-formed wherever it appears.
        raw_from = len(self.CASES) + 1
        self.ws.add_mail(raw_from, b"From: \xe9ric <\xe9ric@example.org>\nMessage-ID: <raw-from>\n"
                                   b"Subject: raw sender\n" + (self.DATE % raw_from).encode()
                                   + b"\n\nhi\n")
        self.ws.add_mail(raw_from + 1, b"From: \xe9ric@example.org\nMessage-ID: <raw-address>\n"
                                       b"In-Reply-To: <raw-from>\nSubject: bare address\n"
                                       + (self.DATE % (raw_from + 1)).encode() + b"\n\nhi\n")
        p = self.ws.archiver(env=ENV)
        self.assertEqual(p.returncode, 0, p.stderr)

        for page in html_pages(self.ws.out):
            with self.subTest(page=str(page.relative_to(self.ws.out))):
                page.read_bytes().decode("utf-8")  # strict: raises on any ill-formed byte
        folder = self.ws.out / "2023-March"
        for n, (msgid, _, _, subject, content) in enumerate(self.CASES, start=1):
            with self.subTest(msgid):
                page = read_mail_page(folder / f"{n - 1:06d}.html")
                self.assertEqual(page["subject"], subject)
                self.assertEqual(page["content"], content)
        # Names and subjects are stored as well-formed UTF-8.
        for name, subject in rows(self.ws, "select name, subject from mails"):
            for text in (name, subject):
                if text is not None:
                    text.decode("utf-8")
        sender = read_mail_page(folder / f"{raw_from - 1:06d}.html")
        self.assertEqual((sender["name"], sender["email"]),
                         (f"{FFFD}ric ", f"{FFFD}ric_at_example.org"))
        self.assertEqual(sender["replies"][0][2], f"{FFFD}ric_at_example.org")
        reply = read_mail_page(folder / f"{raw_from:06d}.html")
        self.assertEqual(reply["ref"][2], f"{FFFD}ric ")
        authors = [e[4] for e in read_index(folder / "index.html")[1]]
        self.assertIn(f"{FFFD}ric_at_example.org", authors)


# Noncharacters: U+FDD0 to U+FDEF and the last two code points of each plane.
NONCHARACTER = re.compile("[\ufdd0-\ufdef\ufffe\uffff\U0001fffe\U0001ffff\U0002fffe\U0002ffff"
                          "\U0003fffe-\U0010ffff]")


class Noncharacters(WorkspaceTest):
    """Noncharacters in a mail's headers and text, raw or in encoded words,
    are shown as U+FFFD in every page, the feed and the search data, as
    control characters are."""

    def test_replaced_everywhere(self):
        shutil.copytree(SOURCE_DIR / "templates", self.ws.templates, dirs_exist_ok=True)
        nonchars = "\ufffe\uffff\ufdd0\ufdef\U0001fffe\U0010ffff"
        self.ws.add_mail(1, mail("nonchar", [
            f"Subject: odd {nonchars} subject".encode(),
            "Date: Mon, 6 Mar 2023 10:00:00 +0000",
            "Content-Type: text/plain; charset=utf-8"],
            f"text {nonchars} and \ufdcf\ufdf0 kept\n".encode()))
        self.ws.add_mail(2, mail("reply", [
            "Subject: =?utf-8?q?Re=3A_odd_=EF=BF=BE?=", "In-Reply-To: <nonchar>",
            "Date: Mon, 6 Mar 2023 11:00:00 +0000"]))
        p = self.ws.archiver(env=ENV)
        self.assertEqual(p.returncode, 0, p.stderr)
        shown = [f for f in self.ws.out.rglob("*")
                 if f.suffix in (".html", ".xml", ".json", ".js") and f.is_file()]
        self.assertTrue(any(f.suffix == ".json" and "meta" in f.parts for f in shown))
        self.assertTrue(any(f.name == "atom.xml" for f in shown))
        for f in shown:
            with self.subTest(str(f.relative_to(self.ws.out))):
                self.assertIsNone(NONCHARACTER.search(f.read_text("utf-8")))
        page = (self.ws.out / "2023-March" / "000000.html").read_text("utf-8")
        self.assertIn(f"odd {FFFD * 6} subject", page)
        self.assertIn(f"text {FFFD * 6} and \ufdcf\ufdf0 kept", page)
        self.assertIn(f"odd {FFFD * 6} subject", (self.ws.out / "atom.xml").read_text("utf-8"))
        results = [r for f in shown if "meta" in f.parts for r in json.loads(f.read_text("utf-8"))]
        self.assertIn(f"odd {FFFD * 6} subject", [r[2] for r in results])
        self.assertIn(f"Re: odd {FFFD}", [r[2] for r in results])

if __name__ == "__main__":
    unittest.main()
