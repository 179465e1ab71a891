"""Mails in the forms that real lists carry besides plain LF text: media
types and parameter names in any case, CRLF line ends (header end, folding,
MIME delimiters, quoted-printable soft breaks, base64), and mails that are
all header. Each is archived end to end and checked in its row, its month
and its page; its raw copy and mbox entry keep the file's bytes. Over every
corpus list, no page shows a MIME boundary line of its own mail."""

import email
import email.policy
import os
import sqlite3
import unittest

from e2e import ARCHIVER, Workspace, WorkspaceTest, corpus_lists, run
from test_pages import (as_mbox_message, folder_of, install_templates, mbox_bodies, read_index,
                        read_mail_page)

ENV = dict(os.environ, TZ="UTC")


def crlf(text):
    return text.replace("\n", "\r\n")


def head(n, subject):
    return (f"From: Ann <ann@example.org>\nDate: Mon, 06 Mar 2023 10:{n:02d}:00 +0000\n"
            f"Message-ID: <form{n}@example.org>\nSubject: {subject}\n")


QP_PART = ("--=_b\nContent-Type: TEXT/PLAIN; Charset=ISO-8859-1\n"
           "Content-Transfer-Encoding: Quoted-Printable\n\ncaf=E9 au=\n lait\n")
ALTERNATIVE = ("Content-Type: multipart/alternative; boundary=\"=_b\"\n\nMIME preamble.\n"
               "--=_b\nContent-Type: text/html\n\n<p>html</p>\n"
               "--=_b\nContent-Type: text/plain; charset=utf-8\n"
               "Content-Transfer-Encoding: base64\n\nY2Fmw6kg\nYXUgbGFpdAo=\n--=_b--\n")

# (raw mail, subject stored, text shown on the page)
FORMS = [
    (head(1, "mixed case") + "Content-Type: Multipart/Mixed; BOUNDARY=\"=_b\"\n\nMIME preamble.\n"
     + QP_PART + "--=_b--\n", "mixed case", "caf\u00e9 au lait\n"),
    (head(2, "upper case") + "Content-Type: MULTIPART/ALTERNATIVE;\n\tboundary==_b\n\n"
     + QP_PART + "--=_b\nContent-Type: text/html\n\n<p>x</p>\n--=_b--\n",
     "upper case", "caf\u00e9 au lait\n"),
    (crlf(head(3, "crlf\n folded") + "\nline one\nline two\n"), "crlf folded",
     "line one\nline two\n"),
    (crlf(head(4, "crlf quoted-printable") + "Content-Type: text/plain; charset=iso-8859-1\n"
          "Content-Transfer-Encoding: quoted-printable\n\ncaf=E9 au=\n lait\n"),
     "crlf quoted-printable", "caf\u00e9 au lait\n"),
    (crlf(head(5, "crlf multipart") + ALTERNATIVE), "crlf multipart", "caf\u00e9 au lait\n"),
    (head(6, "all header"), "all header", ""),
    (head(7, "all header, no final line feed").rstrip("\n"), "all header, no final line feed", ""),
    (crlf(head(8, "all header, crlf")), "all header, crlf", ""),
    # A CRLF header block cut off after the carriage return of its empty line.
    (crlf(head(9, "ends in a bare carriage return")) + "\r", "ends in a bare carriage return", ""),
]


class MailForms(WorkspaceTest):
    def test_each_form_is_archived_like_plain_text(self):
        install_templates(self.ws)
        self.ws.write("list/control/listaddress", "dev@example.org\n")
        raws = [raw.encode("latin-1") for raw, _, _ in FORMS]
        for n, raw in enumerate(raws, start=1):
            self.ws.add_mail(n, raw)
        mbox = self.ws.root / "mbox"
        p = self.ws.archiver(mbox=mbox, env=ENV)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(p.stderr, b"")

        con = sqlite3.connect(self.ws.out / ".db")
        rows = con.execute("select idx, subject, email, msgid, date from mails order by idx").fetchall()
        months = con.execute("select ym, count from summary").fetchall()
        con.close()
        self.assertEqual(rows, [(n, subject, "ann@example.org", f"form{n}@example.org",
                                 f"2023-03-06 10:{n:02d}:00")
                                for n, (_, subject, _) in enumerate(FORMS, start=1)])
        self.assertEqual(months, [("2023-03", len(FORMS))])

        month = self.ws.out / "2023-March"
        listed = {entry[1]: entry[5] for entry in read_index(month / "index.html")[1]}
        for n, (raw, (_, subject, shown)) in enumerate(zip(raws, FORMS), start=1):
            with self.subTest(subject):
                stem = f"{n - 1:06d}"
                self.assertEqual(listed.get(stem), subject)
                page = read_mail_page(month / f"{stem}.html")
                self.assertEqual(page["subject"], subject)
                self.assertEqual(page["content"], shown)
                copy = (month / f"{stem}.txt").read_bytes()
                self.assertEqual(copy.split(b"\n", 1)[1], raw)
        self.assertEqual(mbox_bodies(mbox), [as_mbox_message(raw) for raw in raws])


def own_boundaries(raw):
    """The boundary parameters of a mail's multipart entities, at any depth."""
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    return {b for part in message.walk() if (b := part.get_boundary()) is not None and b.strip()}


class Corpora(unittest.TestCase):
    def test_no_page_shows_a_boundary_line_of_its_mail(self):
        for list_dir in corpus_lists():
            with self.subTest(list_dir.name):
                self.check_list(list_dir)

    def check_list(self, list_dir):
        ws = Workspace()
        self.addCleanup(ws.cleanup)
        install_templates(ws)
        p = run([ARCHIVER, "-m", list_dir, "-t", ws.templates, "-A", ws.out], env=ENV)
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        con = sqlite3.connect(ws.out / ".db")
        rows = con.execute("select idx, strftime('%s', date) from mails").fetchall()
        con.close()
        multipart, showing = 0, []
        for idx, seconds in rows:
            boundaries = own_boundaries((list_dir / "archive" / str(idx)).read_bytes())
            if not boundaries:
                continue
            multipart += 1
            page = ws.out / folder_of(int(seconds)) / f"{idx - 1:06d}.html"
            content = read_mail_page(page)["content"] or ""
            lines = {line.rstrip() for line in content.splitlines()}
            if any(f"--{b}" in lines or f"--{b}--" in lines for b in boundaries):
                showing.append(idx)
        self.assertEqual(showing, [], "these mails' pages show their boundary lines")
        # The check looked at something in the lists that carry MIME mails.
        if list_dir.name == "linux-mips":
            self.assertGreater(multipart, 100)


if __name__ == "__main__":
    unittest.main()
