"""Attachments, content_html and HTML-only mails end to end: the archiver run
over mails built for each case, every attachment file compared byte for byte
with what Python's email package decodes from the same mail, the names that
files get, hostile mails, the runs that write attachments again or not, and
every mail corpus."""

import base64
import email
import email.policy
import hashlib
import html
import os
import random
import re
import shutil
import sqlite3
import time
import unittest
from pathlib import Path
from urllib.parse import unquote

import linkcheck
from e2e import SOURCE_DIR, WorkspaceTest, corpus_lists, run, ARCHIVER

THEME = SOURCE_DIR / "templates"
# A mail page that shows its keys one per line, for exact checks.
MAIL_TPL = """{{#each:a=attachments}}A|{{a.name}}|{{a.type}}|{{a.size}}|{{a.size_text}}|{{a.href}}|{{a.renamed}}|{{a.inline}}
{{/each}}{{#each:a=attachments}}{{#if:a.inline}}T|{{a.name}}|{{a.text}}|T
{{/if}}{{/each}}C|{{content}}|C
H|{{{content_html}}}|H
R|{{#each:r=replies}}{{r.id}} {{/each}}|R
"""
ACTIVE = {"htm", "html", "xhtml", "xht", "shtml", "svg", "svgz", "xml", "xsl", "xslt", "js",
          "mjs", "swf", "php", "phtml", "cgi", "pl", "asp", "aspx", "jsp", "hta", "mht", "mhtml"}


def mail(headers, body):
    """A raw mail from header lines and a body (str or bytes)."""
    head = "From: Ann <ann@example.org>\nDate: Tue, 05 Mar 2024 10:00:00 +0000\n"
    head += "".join(h + "\n" for h in headers) + "\n"
    return head.encode() + (body.encode() if isinstance(body, str) else body)


def python_attachments(raw):
    """What Python's email package decodes for every leaf part of a multipart
    mail but the page's text (its first text/plain part), in mail order."""
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    leaves = [p for p in msg.walk() if not p.is_multipart()]
    for i, p in enumerate(leaves):
        if p.get_content_type() == "text/plain" and p.get("Content-Type") is not None:
            del leaves[i]
            break
    return [p.get_payload(decode=True) for p in leaves]


def b64(data):
    return base64.encodebytes(data).decode()


class Site:
    """Reads what a run wrote for one mail."""

    def __init__(self, out, folder, n):
        self.dir = out / folder
        self.stem = f"{n - 1:06d}"
        self.text = (self.dir / f"{self.stem}.html").read_bytes().decode("utf-8")

    def attachments(self):
        rows = re.findall(r"^A\|(.*)$", self.text, re.M)
        return [dict(zip(("name", "type", "size", "size_text", "href", "renamed", "inline"),
                         html.unescape(r).split("|"))) for r in rows]

    def files(self):
        """The bytes of each listed attachment, through its link."""
        return [(self.dir / unquote(a["href"])).read_bytes() for a in self.attachments()]

    def content(self):
        return html.unescape(re.search(r"^C\|(.*)\|C$", self.text, re.M | re.S).group(1))

    def content_html(self):
        return re.search(r"^H\|(.*)\|H$", self.text, re.M | re.S).group(1)

    def inline(self):
        return {html.unescape(m.group(1)): html.unescape(m.group(2))
                for m in re.finditer(r"^T\|([^|]*)\|(.*?)\|T$", self.text, re.M | re.S)}


class AttachmentTest(WorkspaceTest):
    def setUp(self):
        super().setUp()
        shutil.copytree(THEME, self.ws.templates, dirs_exist_ok=True)
        self.ws.template("mail.tpl", MAIL_TPL)

    def archive(self, *mails, args=()):
        for n, raw in enumerate(mails, start=1):
            self.ws.add_mail(n, raw)
        p = self.ws.archiver(*args)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p

    def site(self, n, folder="2024-March"):
        return Site(self.ws.out, folder, n)

    def assert_inside_mail_folders(self):
        """Every file that is not a page, copy, index or database lies in the
        folder of the mail it came from."""
        for path in self.ws.out.rglob("*"):
            rel = path.relative_to(self.ws.out).parts
            if rel[0] == "search":  # the search index's own files
                continue
            if path.is_dir():
                self.assertLessEqual(len(rel), 2, path)
            elif len(rel) == 3:
                self.assertRegex(rel[0], r"^\d{4}-[A-Z][a-z]+$")
                self.assertRegex(rel[1], r"^\d{6}$")
                self.assertTrue((self.ws.out / rel[0] / f"{rel[1]}.html").is_file())
                self.assertFalse(rel[2].startswith("."), path)
            else:
                self.assertTrue(len(rel) <= 2, path)


class Fixtures(AttachmentTest):
    def test_nested_multipart_with_patch_png_and_signature(self):
        png = b"\x89PNG\r\n\x1a\n" + bytes(random.Random(3).randrange(256) for _ in range(3000))
        raw = mail(['Content-Type: multipart/signed; micalg=pgp-sha1; boundary="sig";',
                    ' protocol="application/pgp-signature"'],
                   "This is an OpenPGP/MIME signed message.\n"
                   "--sig\nContent-Type: multipart/mixed; boundary=\"mix\"\n\n"
                   "--mix\nContent-Type: multipart/alternative; boundary=alt\n\n"
                   "--alt\nContent-Type: text/plain; charset=utf-8\n\nThe fix, see https://example.org/bug/1.\n"
                   "> You wrote\n"
                   "--alt\nContent-Type: text/html\n\n<p>The fix</p>\n--alt--\n\n"
                   "--mix\nContent-Type: text/x-diff; charset=us-ascii\n"
                   "Content-Disposition: attachment; filename=\"BZ13924-additional.patch\"\n\n"
                   "--- a/x.c\n+++ b/x.c\n@@ -1 +1 @@\n-old\n+new\n\n"
                   "--mix\nContent-Type: image/png; name=\"shot.png\"\n"
                   "Content-Transfer-Encoding: base64\n\n" + b64(png) +
                   "--mix--\n\n"
                   "--sig\nContent-Type: application/pgp-signature; name=\"signature.asc\"\n\n"
                   "-----BEGIN PGP SIGNATURE-----\nabc\n-----END PGP SIGNATURE-----\n"
                   "--sig--\n")
        self.archive(raw)
        page = self.site(1)
        self.assertEqual(page.files(), python_attachments(raw))
        listed = page.attachments()
        self.assertEqual([(a["name"], a["type"], a["renamed"]) for a in listed], [
            ("part-2.html.txt", "text/html", "true"),
            ("BZ13924-additional.patch", "text/x-diff", "false"),
            ("shot.png", "image/png", "false"),
            ("signature.asc", "application/pgp-signature", "false")])
        self.assertEqual(listed[1]["href"], "000000/BZ13924-additional.patch")
        self.assertEqual(listed[2]["size"], str(len(png)))
        self.assertEqual(listed[2]["size_text"], "2.9 KB")
        self.assertTrue((self.ws.out / "2024-March/000000/BZ13924-additional.patch").is_file())
        # The patch is shown; the PNG, the signature and the HTML are not.
        self.assertEqual(set(page.inline()), {"BZ13924-additional.patch"})
        self.assertIn("+new", page.inline()["BZ13924-additional.patch"])
        self.assertEqual(page.content(), "The fix, see https://example.org/bug/1.\n> You wrote\n")
        self.assertEqual(page.content_html(),
                         'The fix, see <a href="https://example.org/bug/1" '
                         'rel="nofollow noopener noreferrer">https://example.org/bug/1</a>.\n'
                         '<span class="quote q1">&gt; You wrote\n</span>')

    def test_names(self):
        long_name = "a" * 10000 + ".txt"
        parts = [
            ("attachment; filename*0*=iso-8859-1''caf%E9; filename*1*=%20menu.txt", "caf\u00e9 menu.txt", "false"),
            ("attachment; filename*=UTF-8'en'%E2%82%AC%20rates.csv", "\u20ac rates.csv", "false"),
            ('attachment; filename="=?UTF-8?B?w7xiZXIudHh0?="', "\u00fcber.txt", "false"),
            ('attachment; filename="same.txt"', "same.txt", "false"),
            ('attachment; filename="same.txt"', "same-2.txt", "false"),
            ('attachment; filename="../../x.html"', "x.html.txt", "true"),
            ('attachment; filename=".htaccess"', "htaccess", "false"),
            (f'attachment; filename="{long_name}"', "a" * 96 + ".txt", "false"),
            ('attachment; filename="invoice\u202efdp.exe"', "invoicefdp.exe", "false"),
            ('attachment; filename="logo.svg"', "logo.svg.txt", "true"),
        ]
        body = "".join(f"--b\nContent-Type: application/octet-stream\nContent-Disposition: {d}\n\n"
                       f"part {i}\n" for i, (d, _, _) in enumerate(parts))
        raw = mail(["Content-Type: multipart/mixed; boundary=b"],
                   "--b\nContent-Type: text/plain\n\nNames.\n" + body + "--b--\n")
        self.archive(raw)
        page = self.site(1)
        self.assertEqual([(a["name"], a["renamed"]) for a in page.attachments()],
                         [(name, renamed) for _, name, renamed in parts])
        self.assertEqual(page.files(), python_attachments(raw))
        names = sorted(p.name for p in (self.ws.out / "2024-March/000000").iterdir())
        self.assertEqual(names, sorted(name for _, name, _ in parts))
        self.assert_inside_mail_folders()

    def test_base64_and_quoted_printable_equal_python(self):
        blob = bytes(random.Random(5).randrange(256) for _ in range(70000))
        qp_text = ("Caf=E9 cr=C3=A8me, a long line that is cut with a soft break=\n"
                   " and goes on; tabs\t and trailing blanks   \n=3D=3d equal signs, "
                   "lower-case =e9 and a CRLF line=\r\nend\n")
        raw = mail(["Content-Type: multipart/mixed; boundary=\"==b==\""],
                   "--==b==\nContent-Type: text/plain\n\nTwo files.\n"
                   "--==b==\nContent-Type: application/octet-stream; name=blob.bin\n"
                   "Content-Transfer-Encoding: base64\n\n" + b64(blob) +
                   "--==b==\nContent-Type: text/plain; charset=iso-8859-1; name=notes.txt\n"
                   "Content-Transfer-Encoding: Quoted-Printable\n\n" + qp_text +
                   "--==b==--\n")
        self.archive(raw)
        page = self.site(1)
        files = page.files()
        self.assertEqual(files, python_attachments(raw))
        self.assertEqual(hashlib.sha256(files[0]).digest(), hashlib.sha256(blob).digest())
        # The inline text is converted from its charset.
        self.assertIn("Caf\u00e9 cr\u00c3\u00a8me", page.inline()["notes.txt"])

    def test_html_only_mails_show_their_text(self):
        html_body = ("<html><head><title>Title</title><style>p { color: red }</style>"
                     "<script>document.write('scripted')</script></head><body>"
                     "<!-- a comment --><p>Hello <b>all</b>,</p><p>read <a href=\"https://example.org/"
                     "notes?a=1&amp;b=2\">the notes</a>.<img src=\"cid:logo\" alt=\"our logo\"></p>"
                     "<script>alert('again')</script></body></html>\n")
        single = mail(["Content-Type: text/html; charset=utf-8"], html_body)
        mixed = mail(["Content-Type: multipart/mixed; boundary=b"],
                     "MIME preamble\n--b\nContent-Type: multipart/alternative; boundary=a\n\n"
                     "--a\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
                     + b64(html_body.encode()) + "--a--\n"
                     "--b\nContent-Type: image/gif; name=logo.gif\nContent-Transfer-Encoding: base64\n\n"
                     "R0lGODlhAQABAAAAACw=\n--b--\n")
        self.archive(single, mixed)
        for n in (1, 2):
            with self.subTest(mail=n):
                page = self.site(n)
                self.assertEqual(page.content(),
                                 "Hello all,\n\nread the notes <https://example.org/notes?a=1&b=2>."
                                 " [our logo]\n")
                for dropped in ("Title", "color", "scripted", "alert", "comment", "<", "preamble"):
                    self.assertNotIn(dropped, page.content().replace("<https", ""))
        self.assertEqual(self.site(1).attachments(), [])
        self.assertEqual([a["name"] for a in self.site(2).attachments()], ["logo.gif"])
        self.assertEqual(self.site(2).files(), python_attachments(mixed)[1:])


class Forwarded(AttachmentTest):
    """Mails attached whole (message/rfc822): their head and text on the page,
    their parts still attachments."""
    FWD_TPL = MAIL_TPL + """{{#each:f=forwarded}}F|{{f.level}}|{{f.name}}|{{f.email}}|{{f.subject}}|{{f.date}}|{{#each:a=f.to}}{{a.email}} {{/each}}|{{#each:a=f.cc}}{{a.email}} {{/each}}|{{f.content}}|{{{f.content_html}}}|F
{{/each}}"""

    def forwarded(self, n):
        rows = re.findall(r"^F\|(.*?)\|F$", self.site(n).text, re.M | re.S)
        keys = ("level", "name", "email", "subject", "date", "to", "cc", "content", "html")
        # A key the mail does not have is left as its tag.
        return [{k: "" if v == f"{{{{f.{k}}}}}" else v for k, v in zip(keys, r.split("|"))}
                for r in rows]

    @staticmethod
    def inner(head, body, boundary="o"):
        return "\n".join([f"--{boundary}", "Content-Type: message/rfc822", "", *head, "", body])

    def test_head_text_and_own_attachments(self):
        latin = "Grüße, <script>alert(1)</script> & ça\n".encode("latin-1")
        pdf = b"%PDF-1.4 " + bytes(range(256))
        inner = self.inner(
            ["From: =?iso-8859-1?q?J=F6rg?= <jorg@example.de>",
             "To: Ann <ann@example.org>, bob@example.org",
             "Cc: =?utf-8?b?w5Z6?= <oz@example.net>",
             "Subject: =?iso-8859-1?q?=C4nderung_<b>?=",
             "Date: Mon, 04 Mar 2024 09:15:00 +0100",
             "Content-Type: multipart/mixed; boundary=i"],
            "\n".join(["--i", "Content-Type: text/plain; charset=iso-8859-1",
                       "Content-Transfer-Encoding: base64", "", b64(latin),
                       "--i", "Content-Type: application/pdf; name=report.pdf",
                       "Content-Transfer-Encoding: base64", "", b64(pdf), "--i--", ""]))
        raw = mail(["Subject: Fwd", "Content-Type: multipart/mixed; boundary=o"],
                   "--o\nContent-Type: text/plain\n\nSee below.\n" + inner + "--o--\n")
        self.ws.template("mail.tpl", self.FWD_TPL)
        self.archive(raw)
        site = self.site(1)
        [f] = self.forwarded(1)
        want = {"level": "1", "name": "Jörg", "email": "jorg_at_example.de",
                "subject": "Änderung <b>", "date": "Mon, 04 Mar 2024 09:15:00 +0100",
                "to": "ann_at_example.org bob_at_example.org ", "cc": "oz_at_example.net ",
                "content": latin.decode("latin-1")}
        self.assertEqual({k: html.unescape(v) for k, v in f.items() if k != "html"}, want)
        # Every byte from the mail is escaped, in the text and in its HTML.
        self.assertNotIn("<script>", site.text)
        self.assertIn("&lt;script&gt;", f["html"])
        self.assertEqual(site.content(), "See below.\n")
        # The attached mail's own parts are listed and written as before.
        self.assertEqual(site.files(), python_attachments(raw))
        self.assertEqual([a["name"] for a in site.attachments()], ["part-2.txt", "report.pdf"])

        # The default theme shows the head and the text inside the page.
        shutil.copyfile(THEME / "mail.tpl", self.ws.templates / "mail.tpl")
        self.archive(raw, args=("-r",))
        page = self.site(1).text
        section = page[page.index('<section aria-labelledby="forwarded">'):]
        section = section[:section.index("</section>")]
        for shown in ("Jörg", "jorg_at_example.de", "bob_at_example.org", "oz_at_example.net",
                      "Änderung &lt;b&gt;", "Mon, 04 Mar 2024 09:15:00 +0100",
                      "Grüße, &lt;script&gt;alert(1)&lt;/script&gt; &amp; ça"):
            self.assertIn(shown, section)
        self.assertNotIn("<script>", page)
        # Its text is shown once, and its file is still linked.
        self.assertNotIn("<figcaption>part-2.txt", page)
        self.assertIn('href="000000/part-2.txt"', page)
        self.assertEqual(linkcheck.check_site(self.ws.out)[1], [])

    def test_nested_and_malformed_heads(self):
        deepest = self.inner(["From: Cy <cy@example.com>", "Subject: deepest"], "bottom text\n",
                             boundary="m")
        middle = self.inner(
            ["From: Bo <bo@example.com>", "Subject: middle",
             "Content-Type: multipart/mixed; boundary=m"],
            "--m\nContent-Type: text/plain\n\nmiddle text\n" + deepest + "--m--\n")
        # A head that starts with a folded line, holds a header with no colon,
        # an address without "@" and a broken encoded word; a NUL ends the text.
        broken = self.inner(["  folded first", "From: =?x-unknown?q?=ZZ?= <nobody>",
                             "Subject: =?utf-8?b?", "no colon here"], "broken text\x00hidden\n")
        raw = mail(["Subject: Fwd", "Content-Type: multipart/mixed; boundary=o"],
                   "--o\nContent-Type: text/plain\n\nouter\n" + middle + broken + "--o--\n")
        self.ws.template("mail.tpl", self.FWD_TPL)
        self.archive(raw)
        got = [(f["level"], f["name"], f["subject"], html.unescape(f["content"]))
               for f in self.forwarded(1)]
        # The line break before a delimiter is the delimiter's.
        self.assertEqual(got, [("1", "Bo", "middle", "middle text"),
                               ("2", "Cy", "deepest", "bottom text"),
                               ("1", "", "", "broken text")])
        # The raw texts stay attachment files, the last one whole.
        self.assertEqual(self.site(1).files(),
                         [b"middle text", b"bottom text", b"broken text\x00hidden"])


class BadInput(AttachmentTest):
    def test_broken_encodings_and_unfinished_parts(self):
        # Characters outside the alphabet are skipped, as mail readers do.
        junk_b64 = "SGVs!!bG8s\n**** #### ****\nIHdv\ncmxk\n"
        raw = mail(["Content-Type: multipart/mixed; boundary=b"],
                   "--b\nContent-Type: text/plain\n\nBroken.\n"
                   "--b\nContent-Type: application/octet-stream; name=junk.bin\n"
                   "Content-Transfer-Encoding: base64\n\n" + junk_b64 +
                   "--b\nContent-Type: text/plain; name=bad.txt\nContent-Transfer-Encoding: quoted-printable\n\n"
                   "=ZZ is no escape, = neither, =4\n"
                   "--b\nContent-Type: application/octet-stream; name=cut.bin\n"
                   "Content-Transfer-Encoding: base64\n\nAAECAwQFBgcICQoL\nDA0ODw")  # never ends
        raw_odd = raw.replace(b"SGVs!!", b"SGVsX!!")
        self.archive(raw)
        page = self.site(1)
        self.assertEqual(page.files(), python_attachments(raw))
        self.assertEqual(page.files()[0], b"Hello, world")
        # A lone base64 character at the end carries no whole byte and is
        # dropped (Python's email then gives up and keeps the encoded text).
        self.assertEqual(page.files()[2], bytes(range(16)))
        self.assertEqual(sorted(p.name for p in (self.ws.out / "2024-March/000000").iterdir()),
                         ["bad.txt", "cut.bin", "junk.bin"])
        self.ws.add_mail(2, raw_odd)
        self.assertEqual(self.ws.archiver().returncode, 0)
        self.assertEqual(self.site(2).files()[0], base64.b64decode("SGVsXbG8sIHdvcmx"))

    def test_attachment_of_200_megabytes(self):
        size = 200 * 1024 * 1024
        chunk = bytes(random.Random(9).randrange(256) for _ in range(3 * 1024 * 1024 // 4 * 4))
        digest = hashlib.sha256()
        path = self.ws.list / "archive" / "1"
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "wb") as f:
            f.write(mail(["Content-Type: multipart/mixed; boundary=b"],
                         "--b\nContent-Type: text/plain\n\nA big one.\n"
                         "--b\nContent-Type: application/octet-stream; name=big.bin\n"
                         "Content-Transfer-Encoding: base64\n\n"))
            written = 0
            while written < size:
                piece = chunk[:size - written]
                digest.update(piece)
                f.write(base64.encodebytes(piece))
                written += len(piece)
            f.write(b"--b--\n")
        self.ws.write("list/index", "1\n")
        p = self.ws.archiver()
        self.assertEqual(p.returncode, 0, p.stderr)
        big = self.ws.out / "2024-March/000000/big.bin"
        self.assertEqual(big.stat().st_size, size)
        got = hashlib.sha256()
        with open(big, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                got.update(block)
        self.assertEqual(got.hexdigest(), digest.hexdigest())
        self.assertEqual(self.site(1).attachments()[0]["size_text"], "200.0 MB")
        # The plain-text copy and the thread's mbox, written straight from
        # the mail's mapping, hold the mail whole.
        from_line = b"From nobody Tue Mar 05 10:00:00 2024\n"

        def file_digest(path, skip=0):
            h = hashlib.sha256()
            with open(path, "rb") as f:
                f.seek(skip)
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            return h.hexdigest()
        raw = file_digest(path)
        copy = self.ws.out / "2024-March/000000.txt"
        self.assertEqual(copy.read_bytes()[:len(from_line)], from_line)
        self.assertEqual(file_digest(copy, len(from_line)), raw)
        mbox = self.ws.out / "threads/000000.mbox"
        self.assertEqual(mbox.stat().st_size, len(from_line) + path.stat().st_size + 1)
        with open(mbox, "rb") as f:
            self.assertEqual(f.read(len(from_line)), from_line)

    def test_ten_thousand_parts(self):
        body = "--b\nContent-Type: text/plain\n\nMany.\n"
        body += "--b\nContent-Type: image/gif; name=p.gif\n\nGIF\n" * 9999 + "--b--\n"
        self.archive(mail(["Content-Type: multipart/mixed; boundary=b"], body))
        listed = self.site(1).attachments()
        self.assertEqual(len(listed), 9999)
        self.assertEqual([a["name"] for a in listed[:3]] + [listed[-1]["name"]],
                         ["p.gif", "p-2.gif", "p-3.gif", "p-9999.gif"])
        self.assertEqual(len(list((self.ws.out / "2024-March/000000").iterdir())), 9999)

    def test_names_that_decode_to_nothing(self):
        raw = mail(["Content-Type: multipart/mixed; boundary=b"],
                   "--b\nContent-Type: text/plain\n\nNameless.\n"
                   "--b\nContent-Type: application/pdf\nContent-Disposition: attachment;"
                   " filename*=utf-8''%E2%80%AE%E2%80%8B\n\n%PDF\n"
                   "--b\nContent-Type: image/png; name=\"/\"\n\nPNG\n"
                   "--b\nContent-Type: text/plain; name=\"=?utf-8?q?=2E=2E?=\"\n\ndots\n--b--\n")
        self.archive(raw)
        self.assertEqual([a["name"] for a in self.site(1).attachments()],
                         ["part-2.pdf", "part-3.png", "part-4.txt"])
        self.assert_inside_mail_folders()


class Runs(AttachmentTest):
    PATCH = mail(["Message-ID: <root@example.org>", "Content-Type: multipart/mixed; boundary=b"],
                 "--b\nContent-Type: text/plain\n\nPatch.\n"
                 "--b\nContent-Type: text/x-diff; name=fix.diff\n\n+fixed\n--b--\n")

    def test_written_once_rebuilt_by_r_and_never_for_hidden_mails(self):
        spam = mail(["X-No-Archive: spam", "Content-Type: multipart/mixed; boundary=b"],
                    "--b\nContent-Type: text/plain\n\nBuy.\n"
                    "--b\nContent-Type: text/html; name=offer.html\n\n<p>buy</p>\n--b--\n")
        refused = mail(["X-No-Archive: yes", "Content-Type: multipart/mixed; boundary=b"],
                       "--b\nContent-Type: text/plain\n\nPrivate.\n"
                       "--b\nContent-Type: image/png; name=me.png\n\nPNG\n--b--\n")
        self.archive(self.PATCH, spam, refused)
        folder = self.ws.out / "2024-March"
        patch = folder / "000000/fix.diff"
        self.assertEqual(patch.read_bytes(), b"+fixed")
        self.assertFalse((folder / "000001").exists())
        self.assertFalse((folder / "000002").exists())
        self.assertEqual(self.site(2).attachments(), [])

        # A reply rewrites the page, not the attachment.
        os.utime(patch, (1, 1))
        self.ws.add_mail(4, mail(["In-Reply-To: <root@example.org>"], "Thanks.\n"))
        self.assertEqual(self.ws.archiver().returncode, 0)
        self.assertIn("R|000003 |R", (folder / "000000.html").read_text())
        self.assertEqual(patch.stat().st_mtime, 1)
        # A file that is missing (a site from before attachments were
        # written) is written when a reply rewrites the page.
        patch.unlink()
        self.ws.add_mail(5, mail(["In-Reply-To: <root@example.org>"], "Me too.\n"))
        self.assertEqual(self.ws.archiver().returncode, 0)
        self.assertEqual(patch.read_bytes(), b"+fixed")

        # -r writes every attachment again, and only what the mail holds.
        patch.unlink()
        (folder / "000000/stray.bin").write_bytes(b"x")
        p = self.ws.archiver("-r")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(sorted(x.name for x in (folder / "000000").iterdir()), ["fix.diff"])

        # -a starts afresh and gives the same files.
        before = {str(p.relative_to(self.ws.out)): p.read_bytes()
                  for p in self.ws.out.rglob("*") if p.is_file() and not p.name.startswith(".db")}
        self.assertEqual(self.ws.archiver("-a").returncode, 0)
        after = {str(p.relative_to(self.ws.out)): p.read_bytes()
                 for p in self.ws.out.rglob("*") if p.is_file() and not p.name.startswith(".db")}
        self.assertEqual(after, before)


class Corpora(unittest.TestCase):
    """Each corpus list archived with the default theme."""

    def test_every_attachment_written_listed_and_equal(self):
        for list_dir in corpus_lists():
            with self.subTest(list=list_dir.name):
                self.check_list(list_dir)

    def check_list(self, list_dir):
        root = Path(self.tmp()) / list_dir.name
        p = run([ARCHIVER, "-m", list_dir, "-t", THEME, "-A", root])
        self.assertEqual(p.returncode, 0, p.stderr)
        con = sqlite3.connect(root / ".db")
        con.text_factory = lambda b: b.decode("utf-8", "replace")
        rows = con.execute("select idx, strftime('%s', date), spam, email from mails").fetchall()
        con.close()
        checked = 0
        for idx, seconds, spam, address in rows:
            if spam or address == "deleted":
                continue
            raw = (list_dir / "archive" / str(idx)).read_bytes()
            msg = email.message_from_bytes(raw, policy=email.policy.compat32)
            if not msg.is_multipart():
                continue
            wanted = [part.get_payload(decode=True) for part in msg.walk()
                      if not part.is_multipart() and part.get_filename() is not None]
            folder = root / time.strftime("%Y-%B", time.gmtime(int(seconds)))
            page = (folder / f"{idx - 1:06d}.html").read_bytes().decode("utf-8", "replace")
            hrefs = re.findall(r'<li><a href="(%06d/[^"]+)">' % (idx - 1), page)
            files = [(folder / unquote(html.unescape(h))).read_bytes() for h in hrefs]
            for data in wanted:
                checked += 1
                self.assertIn(data, files, f"{list_dir.name} mail {idx}: an attachment of "
                                           f"{len(data)} bytes is missing")
        for path in root.glob("*/[0-9]*/*"):
            if path.relative_to(root).parts[0] == "msgid":
                continue  # the pages by Message-ID, not a mail's files
            suffix = path.suffix.lower().lstrip(".")
            self.assertNotIn(suffix, ACTIVE, path)
        checked_links, broken = linkcheck.check_site(root)
        # Spam and refused mails keep no raw copy for the theme's link to it.
        self.assertEqual([b for b in broken if not re.fullmatch(r"\d{6}\.txt", b[1])], [])
        self.assertGreater(checked_links, 0)
        if list_dir.name == "linux-mips":
            self.assertGreater(checked, 100)

    def tmp(self):
        import tempfile
        path = tempfile.mkdtemp(prefix="archiver-corpus-")
        self.addCleanup(shutil.rmtree, path, True)
        return path


if __name__ == "__main__":
    unittest.main()
