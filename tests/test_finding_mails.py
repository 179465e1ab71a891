"""Finding a mail without a server: pages by Message-ID that lead to the
mail's page, the Atom feed of the newest mails, reply links by mail and the
newest mails on the main index, end to end through the archiver with the
default theme, over hostile Message-IDs and subjects, runs that add mails or
none, and every corpus list."""

import hashlib
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
import xml.dom.minidom
from pathlib import Path
from urllib.parse import parse_qs, quote, unquote, urlsplit

from e2e import ARCHIVER, SOURCE_DIR, WorkspaceTest, corpus_lists, run

try:
    import feedparser
except ImportError:  # python3-feedparser, from scripts/install-deps
    feedparser = None
try:
    import html5lib
except ImportError:
    html5lib = None

THEME = SOURCE_DIR / "templates"
SIX_TEMPLATES = ["empty.tpl", "mail.tpl", "monthly_index.tpl", "monthly_by_date_index.tpl",
                 "monthly_by_author_index.tpl", "main_index.tpl"]
XHTML = "{http://www.w3.org/1999/xhtml}"
ENV = dict(os.environ, TZ="UTC")
PERMALINK_SHAPE = re.compile(r"msgid/[0-9a-f]{2}/[0-9a-f]{30}\.html")


def need(module, name):
    if module is None:
        if os.environ.get("CI"):
            raise AssertionError(f"{name} is missing and CI is set (scripts/install-deps)")
        raise unittest.SkipTest(f"{name} is not installed")


def permalink(msgid):
    """The documented rule: SHA-256 of the id's bytes, 2 + 30 hex digits."""
    h = hashlib.sha256(msgid).hexdigest()
    return f"msgid/{h[:2]}/{h[2:32]}.html"


def shell_permalink(msgid):
    """The same rule through the shell one-liner of archiver(1)."""
    manual = subprocess.run(["mandoc", "-T", "ascii", SOURCE_DIR / "man" / "archiver.1"],
                            capture_output=True, text=True, check=True).stdout
    manual = re.sub(".\b", "", manual)
    line = re.search(r"printf '%s' \"\$id\" \| sha256sum \| sed -E '([^']*)'", manual).group(1)
    p = subprocess.run(["sh", "-c", f"printf '%s' \"$id\" | sha256sum | sed -E '{line}'"],
                       env=dict(os.environ, id=os.fsdecode(msgid)), capture_output=True, check=True)
    return p.stdout.decode().strip()


def parse_html(path):
    return html5lib.HTMLParser(strict=True, namespaceHTMLElements=True).parse(
        Path(path).read_bytes(), transport_encoding="utf-8")


def refresh_target(page):
    """Where a page by Message-ID leads: its refresh URL and its one link,
    which must agree, resolved against the page's folder."""
    tree = parse_html(page)
    metas = [m.get("content") for m in tree.iter(f"{XHTML}meta") if m.get("http-equiv") == "refresh"]
    links = [a.get("href") for a in tree.iter(f"{XHTML}a")]
    assert len(metas) == 1 and len(links) == 1, (metas, links)
    delay, url = metas[0].split("; url=", 1)
    assert delay == "0" and url == links[0], (metas, links)
    return Path(os.path.normpath(Path(page).parent / unquote(url)))


def mail_rows(out):
    con = sqlite3.connect(out / ".db")
    try:
        return con.execute("select idx, msgid, spam, subject from mails order by idx").fetchall()
    finally:
        con.close()


def msgid_bytes(value):
    return value.encode("utf-8", "surrogateescape") if isinstance(value, str) else bytes(value)


class PermalinkChecks:
    def check_permalinks(self, out):
        """Every mail with a Message-ID that is not spam has its page by
        Message-ID, that page leads to the mail's page, the mail's page shows
        the id and links back, and nothing else is below msgid/."""
        # Mail pages are in the month folders; threads/ holds thread pages.
        pages = {int(p.stem) + 1: p for p in out.glob("*/[0-9][0-9][0-9][0-9][0-9][0-9].html")
                 if p.parent.name != "threads"}
        expected = set()
        con = sqlite3.connect(out / ".db")
        con.text_factory = bytes
        rows = con.execute("select idx, msgid, spam from mails order by idx").fetchall()
        con.close()
        for idx, msgid, spam in rows:
            # A mail stored under an id of its own ("id <n>") because an
            # earlier mail holds its Message-ID has no page by that id.
            if msgid is None or spam or b" <" in msgid:
                continue
            rel = permalink(msgid_bytes(msgid))
            expected.add(rel)
            target = refresh_target(out / rel)
            self.assertEqual(target, pages[idx], f"mail {idx}: {rel}")
            tree = parse_html(pages[idx])
            shown = [dd.findtext(f"{XHTML}span") for dd in tree.iter(f"{XHTML}dd")]
            self.assertIn(f"<{msgid_bytes(msgid).decode('utf-8', 'replace')}>", shown, f"mail {idx}")
            back = [a.get("href") for a in tree.iter(f"{XHTML}a") if a.get("rel") == "bookmark"]
            self.assertEqual(back, [f"../{rel}"], f"mail {idx}")
        found = {str(p.relative_to(out)) for p in (out / "msgid").rglob("*") if p.is_file()}
        self.assertEqual(found, expected)
        for rel in found:
            self.assertRegex(rel, PERMALINK_SHAPE)
        return len(expected)


class Corpora(unittest.TestCase, PermalinkChecks):
    def test_every_permalink_of_every_corpus_list_leads_to_its_mail(self):
        need(html5lib, "python3-html5lib")
        need(feedparser, "python3-feedparser")
        tmp = Path(tempfile.mkdtemp(prefix="archiver-finding-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        for list_dir in corpus_lists():
            with self.subTest(corpus=list_dir.name):
                out = tmp / list_dir.name
                p = run([ARCHIVER, "-m", list_dir, "-t", THEME, "-A", out], env=ENV)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertGreater(self.check_permalinks(out), 0)
                feed = check_feed(self, out)
                rows = [r for r in mail_rows(out) if not r[2]]
                self.assertEqual(len(feed.entries), min(50, len(rows)))
        # The shell one-liner of the manual gives the same paths.
        for msgid in [b"20240308161012.00183933@example.com", b"../a/b%2F\"'@x", "caf\u00e9@x".encode()]:
            self.assertEqual(shell_permalink(msgid), permalink(msgid))


def page_text(page):
    """The text a mail page shows in its <pre>, its links as their text."""
    tree = html5lib.parse(page.read_bytes().decode("utf-8", "replace"), namespaceHTMLElements=False)
    pre = tree.find(".//pre")
    return "" if pre is None else "".join(pre.itertext())


def check_entry_content(test, entry, content, page):
    """An entry's `content` (as the XML parser read it) is its page's text,
    as XML characters, cut after 64 KB with a note that leads to the page."""
    shown = re.sub(r"[\x00-\x08\x0b-\x1f\x7f\ufffe\uffff]", "\ufffd", page_text(page))
    if len(shown.encode()) <= 64 * 1024:
        test.assertEqual(content, shown, entry.link)
        return
    note = f"\n\n[\u2026] The message is longer than this: read it whole on its page, {entry.link}\n"
    test.assertTrue(content.endswith(note), entry.link)
    kept = content[:-len(note)]
    test.assertLessEqual(len(kept.encode()), 64 * 1024)
    test.assertTrue(shown.startswith(kept), entry.link)


def check_feed(test, out):
    """Parses atom.xml with an XML parser and a feed parser; checks every
    entry against the mail it names. Returns the parsed feed."""
    raw = (out / "atom.xml").read_bytes()
    doc = xml.dom.minidom.parseString(raw)  # well-formed XML
    for element in doc.getElementsByTagName("summary") + doc.getElementsByTagName("content"):
        test.assertEqual({n.nodeType for n in element.childNodes} - {xml.dom.Node.TEXT_NODE}, set())
    contents = ["".join(n.data for n in c.childNodes) for c in doc.getElementsByTagName("content")]
    feed = feedparser.parse(raw)
    test.assertFalse(feed.bozo, feed.get("bozo_exception"))
    test.assertEqual(feed.version, "atom10")
    test.assertTrue(feed.feed.id.startswith("urn:uuid:"))
    con = sqlite3.connect(out / ".db")
    con.text_factory = bytes
    rows = con.execute("select idx, msgid, strftime('%s', date) from mails where spam = 0 "
                       "order by idx desc limit 50").fetchall()
    con.close()
    test.assertEqual(len(feed.entries), len(rows))
    for entry, (idx, msgid, seconds) in zip(feed.entries, rows):
        page = out / entry.link
        test.assertTrue(page.is_file(), entry.link)
        test.assertEqual(page.name, f"{idx - 1:06d}.html")
        test.assertTrue(entry.title and entry.author)
        check_entry_content(test, entry, contents.pop(0), page)
        # TZ=UTC: the stored wall clock is the instant.
        test.assertEqual(entry.updated, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(seconds))))
        if msgid is not None and b" <" not in msgid:
            test.assertEqual(entry.id, "mid:" + quote(msgid_bytes(msgid), safe="@"))
        else:
            test.assertTrue(entry.id.startswith("urn:uuid:"), entry.id)
    return feed


class Runs(WorkspaceTest, PermalinkChecks):
    def setUp(self):
        super().setUp()
        need(html5lib, "python3-html5lib")
        need(feedparser, "python3-feedparser")
        self.ws.write("list/control/listaddress", "dev@lists.example.org\n")
        shutil.rmtree(self.ws.templates)
        shutil.copytree(THEME, self.ws.templates)

    def mail(self, n, msgid, subject="Hello", refs=None, extra=""):
        head = [f"From: Ann Example <ann{n}@example.org>",
                f"Date: Mon, {n % 28 + 1:02d} May 2023 10:00:00 +0000"]
        if msgid is not None:
            head.append(f"Message-ID: {msgid}")
        if refs:
            head.append(f"In-Reply-To: {refs}")
        head.append(f"Subject: {subject}")
        data = ("\n".join(head) + "\n" + extra + "\nBody of mail %d.\n> quoted line\n" % n).encode()
        self.ws.add_mail(n, data)

    def archive(self, *args):
        p = self.ws.archiver(*args, env=ENV)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p

    def test_hostile_ids_and_subjects(self):
        hostile = {
            1: ("<../../../../etc/passwd@x>", "Re: ../"),
            2: ("<a/b%2F%2e%2e@x>", "percent %41 & <b>bold</b>"),
            3: ("<\"quoted\"'single'&amp;@x>", "Quotes \" ' and \r line"),
            4: ("<caf\u00e9-\u65e5\u672c@x>", "Caf\u00e9"),
            5: ("<%00?#=&@x>", "=?utf-8?Q?encoded_=22word=22?="),
        }
        for n, (msgid, subject) in hostile.items():
            self.mail(n, msgid, subject)
        self.mail(6, None, "No id at all")
        self.mail(7, "<spam@x>", "Buy", extra="X-No-Archive: spam\n")
        self.archive()
        out = self.ws.out
        self.assertEqual(self.check_permalinks(out), 5)
        # Nothing of an id reached a name: every file is where the site puts it.
        for p in out.rglob("*"):
            rel = str(p.relative_to(out))
            self.assertRegex(rel, r"^(\.db.*|\.lock|index\.html|atom\.xml|search\.html|search(/.*)?|"
                                  r"msgid(/[0-9a-f]{2})?|"
                                  r"msgid/[0-9a-f]{2}/[0-9a-f]{30}\.html|2023-May(/\d{6}\.(html|txt)|"
                                  r"/(index|subject|date|author)\.html)?|threads(/\d{6}\.(html|mbox))?)$")
        for n, (msgid, subject) in hostile.items():
            tree = parse_html(out / "2023-May" / f"{n - 1:06d}.html")
            reply = [a.get("href") for a in tree.iter(f"{XHTML}a") if (a.get("href") or "").startswith("mailto:")]
            self.assertEqual(len(reply), 1, n)
            url = urlsplit(reply[0])
            self.assertEqual(url.path, "dev@lists.example.org")
            self.assertRegex(reply[0], r"^mailto:[A-Za-z0-9._~@%?=&:-]+$")
            fields = parse_qs(url.query, keep_blank_values=True, strict_parsing=True)
            self.assertEqual(sorted(fields), ["In-Reply-To", "References", "cc", "subject"])
            self.assertEqual(fields["In-Reply-To"], [msgid])
            self.assertEqual(fields["References"], [msgid])
            self.assertEqual(fields["cc"], [f"ann{n}@example.org"])
            shown = tree.find(f".//{XHTML}h1").text
            want = shown if shown.lower().startswith("re:") else "Re: " + shown
            self.assertEqual(fields["subject"], [re.sub(r"[\r\n]", " ", want)])
        # A mail without an id has a reply link without In-Reply-To; spam none.
        tree = parse_html(out / "2023-May" / "000005.html")
        reply = [a.get("href") for a in tree.iter(f"{XHTML}a") if (a.get("href") or "").startswith("mailto:")]
        self.assertEqual(reply, ["mailto:dev@lists.example.org?cc=ann6@example.org"
                                 "&subject=Re%3A%20No%20id%20at%20all"])
        spam = (out / "2023-May" / "000006.html").read_text()
        self.assertNotIn("mailto:", spam)
        self.assertNotIn("msgid/", spam)
        feed = check_feed(self, out)
        self.assertEqual([e.link for e in feed.entries], [f"2023-May/{n - 1:06d}.html" for n in (6, 5, 4, 3, 2, 1)])
        self.assertEqual(feed.entries[4].id, "mid:a%2Fb%252F%252e%252e@x")

    def test_a_reused_message_id_leads_to_the_mail_that_holds_it(self):
        self.mail(1, "<same@x>", "First")
        self.mail(2, "<same@x>", "Second, another mail under the same id")
        self.archive()
        self.assertEqual(self.check_permalinks(self.ws.out), 1)
        self.assertEqual(refresh_target(self.ws.out / permalink(b"same@x")).name, "000000.html")
        second = parse_html(self.ws.out / "2023-May" / "000001.html")
        self.assertIn("<same@x>", [dd.findtext(f"{XHTML}span") for dd in second.iter(f"{XHTML}dd")])
        self.assertEqual([a for a in second.iter(f"{XHTML}a") if a.get("rel") == "bookmark"], [])
        feed = check_feed(self, self.ws.out)
        self.assertEqual(len({e.id for e in feed.entries}), 2)

    def test_no_reply_link_without_the_lists_address(self):
        (self.ws.list / "control" / "listaddress").unlink()
        self.mail(1, "<a@x>")
        self.archive()
        page = (self.ws.out / "2023-May" / "000000.html").read_text()
        self.assertNotIn("mailto:", page)
        self.assertIn("msgid/", page)

    def test_feed_entries_carry_the_mail_escaped_and_cut_after_64_kb(self):
        head = "From: Ann <ann@example.org>\nDate: Mon, 01 May 2023 10:00:00 +0000\nSubject: s\n"
        self.ws.add_mail(1, (head + "Message-ID: <a@x>\n\n<b>bold</b> & ]]> \x01 caf\xe9\n").encode("latin-1"))
        self.ws.add_mail(2, (head + "Message-ID: <b@x>\n\n" + "".join(f"line {i} " + "x" * 90 + "\n"
                                                               for i in range(1000))).encode())
        self.archive()
        feed = check_feed(self, self.ws.out)
        long_entry, short_entry = feed.entries
        self.assertIn("read it whole on its page, 2023-May/000001.html", long_entry.content[0].value)
        self.assertIn("<b>bold</b> & ]]>", short_entry.content[0].value)
        self.assertIn("&lt;b&gt;bold&lt;/b&gt; &amp; ]]&gt;", (self.ws.out / "atom.xml").read_text())

    def test_feed_rewritten_only_by_runs_that_add_mails(self):
        for n in range(1, 4):
            self.mail(n, f"<m{n}@x>")
        self.archive()
        feed = self.ws.out / "atom.xml"
        os.utime(feed, ns=(1, 1))
        self.archive()  # nothing new
        self.assertEqual(feed.stat().st_mtime_ns, 1)
        self.mail(4, "<m4@x>", refs="<m1@x>")
        self.archive()
        self.assertNotEqual(feed.stat().st_mtime_ns, 1)
        self.assertEqual([e.link for e in feedparser.parse(feed.read_bytes()).entries],
                         [f"2023-May/{n - 1:06d}.html" for n in (4, 3, 2, 1)])
        # -r and -I rebuild it, and a missing feed is written again.
        for args in (["-r"], ["-I"], []):
            os.utime(feed, ns=(1, 1))
            if not args:
                feed.unlink()
            self.archive(*args)
            self.assertTrue(feed.is_file() and feed.stat().st_mtime_ns != 1, args)
        check_feed(self, self.ws.out)

    def test_main_index_lists_the_newest_mails_and_links_feed_and_search(self):
        (self.ws.templates / "search.tpl").unlink(missing_ok=True)
        for n in range(1, 14):
            self.mail(n, f"<m{n}@x>", subject=f"Mail number {n}",
                      extra="X-No-Archive: spam\n" if n == 12 else "")
        self.archive()
        tree = parse_html(self.ws.out / "index.html")
        section = tree.find(f".//{XHTML}section")
        links = [(a.get("href"), a.text) for a in section.iter(f"{XHTML}a")]
        self.assertEqual(links, [(f"2023-May/{n - 1:06d}.html", f"Mail number {n}")
                                 for n in (13, 11, 10, 9, 8, 7, 6, 5, 4, 3)])
        alternate = [l.get("href") for l in tree.iter(f"{XHTML}link")
                     if l.get("rel") == "alternate" and l.get("type") == "application/atom+xml"]
        self.assertEqual(alternate, ["atom.xml"])
        hrefs = [a.get("href") for a in tree.iter(f"{XHTML}a")]
        self.assertNotIn("search.html", hrefs)
        (self.ws.templates / "search.tpl").write_text("<!DOCTYPE html><title>s</title>\n")
        self.archive()
        hrefs = [a.get("href") for a in parse_html(self.ws.out / "index.html").iter(f"{XHTML}a")]
        self.assertIn("search.html", hrefs)

    def test_six_template_theme_writes_no_new_files(self):
        shutil.rmtree(self.ws.templates)
        self.ws.templates.mkdir()
        for name in SIX_TEMPLATES:
            shutil.copyfile(THEME / name, self.ws.templates / name)
        for n in range(1, 4):
            self.mail(n, f"<m{n}@x>")
        self.archive()
        self.archive("-r")
        names = {str(p.relative_to(self.ws.out)) for p in self.ws.out.rglob("*")}
        self.assertFalse({"atom.xml", "msgid"} & names)
        page = (self.ws.out / "2023-May" / "000000.html").read_text()
        self.assertNotIn("msgid/", page)
        self.assertNotIn('type="application/atom+xml"', (self.ws.out / "index.html").read_text())

    def test_empty_list_has_no_feed(self):
        self.ws.write("list/index", "0\n")
        self.archive()
        self.assertEqual(sorted(p.name for p in self.ws.out.iterdir()), ["index.html"])


if __name__ == "__main__":
    unittest.main()
