"""The default theme end to end: the bundled example list and every mail
corpus archived with templates/, then every page checked as a reader's
browser would meet it (strict HTML5, links that lead somewhere, no script,
each mail's own text on its page), and the manual pages linted."""

import base64
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import unittest
from pathlib import Path
from urllib.parse import unquote, urlsplit

from e2e import ARCHIVER, SOURCE_DIR, WorkspaceTest, corpus_lists, run, tree_digest

try:
    import html5lib
except ImportError:  # the checks below need it; install-deps provides it
    html5lib = None

THEME = SOURCE_DIR / "templates"
EXAMPLE_LIST = SOURCE_DIR / "examples" / "list"
TEMPLATES = ["empty.tpl", "mail.tpl", "monthly_index.tpl", "monthly_by_date_index.tpl",
             "monthly_by_author_index.tpl", "main_index.tpl", "lists.tpl", "thread.tpl"]
SPAM_TEXT = "The message is a spam"
NO_ARCHIVE_TEXT = "The author explicitly requested no archives via X-No-Archive header"
XHTML = "{http://www.w3.org/1999/xhtml}"


def need(tool):
    """Skips the calling test when `tool` is missing, except under CI."""
    if tool is None or (isinstance(tool, str) and shutil.which(tool) is None):
        name = tool or "python3-html5lib"
        if os.environ.get("CI"):
            raise AssertionError(f"{name} is missing and CI is set (scripts/install-deps)")
        raise unittest.SkipTest(f"{name} is not installed")


# --- What a mail page must show ---------------------------------------------
# The archiver reads a mail's headers with exact-case tokens and decodes its
# body with its own rules; the expectation below follows the same rules so
# that a difference on a page is a fault, not a difference of opinion.

# Charsets converted to UTF-8, by the Python codec that agrees with iconv on
# them. Multi-byte Asian charsets are left out: their mapping tables differ
# in a few code points between the two.
CONVERTED = {"iso-8859-1": "latin-1", "iso-8859-2": "iso-8859-2", "iso-8859-15": "iso-8859-15",
             "windows-1252": "cp1252", "windows-1251": "cp1251", "koi8-r": "koi8-r"}
UNCONVERTED = {"utf-8", "utf8", "us-ascii", "ascii"}
ASIAN = {"euc-jp", "shift_jis", "iso-2022-jp", "gb2312", "gbk", "big5", "euc-kr",
         "ks_c_5601-1987", "x-gbk"}


def header_lines(block):
    """The logical header lines of a header block (folded lines joined)."""
    lines = []
    for line in block.split(b"\n"):
        if line[:1] in (b" ", b"\t") and lines:
            lines[-1] += line
        elif line[:1] in (b" ", b"\t"):
            break
        else:
            lines.append(line)
    return lines


def header_tokens(lines, name):
    """Tokens of every header called `name` (case ignored), split at blanks
    and ';'; None when there is no such header."""
    found = [l[len(name):] for l in lines if l[:len(name)].lower() == name]
    if not found:
        return None
    return [t.strip() for v in found for t in re.split(rb"[ ;]", v) if t.strip()]


def decode_qp(data):
    return re.sub(rb"=(\r?\n|[0-9A-Fa-f]{2})",
                  lambda m: b"" if m.group(1)[-1:] == b"\n" else bytes([int(m.group(1), 16)]), data)


def decode_b64(data):
    """Line by line; None when a line does not decode (the page then keeps
    the part before it, which this check does not try to predict)."""
    out = b""
    for line in data.split(b"\n"):
        line = line.strip()
        if not line:
            continue
        try:
            out += base64.b64decode(line, validate=True)
        except ValueError:
            return None
    return out


def expected_body(raw):
    """The text a single-part mail's page must show, or None when the mail
    is not one whose text this check predicts (multipart, an Asian
    charset, an undecodable base64 line, a NUL byte)."""
    end = raw.find(b"\n\n")
    if end < 0 or b"\0" in raw:
        return None
    lines = header_lines(raw[:end])
    ctype = header_tokens(lines, b"content-type:") or []
    if any(b"multipart" in t.lower() for t in ctype):
        return None
    cte = header_tokens(lines, b"content-transfer-encoding:") or []
    charsets = [t[len(b"charset="):].strip(b'"') for t in ctype if t.startswith(b"charset=")]
    charset = charsets[-1].decode("ascii", "replace").lower() if charsets else None
    body = raw[end + 2:]
    if b"quoted-printable" in cte:
        body = decode_qp(body)
    elif b"base64" in cte:
        body = decode_b64(body)
        if body is None:
            return None
    if charset in ASIAN:
        return None
    # What does not convert, or is not UTF-8, is shown as U+FFFD.
    if charset in CONVERTED:
        return body.decode(CONVERTED[charset], "replace")
    return body.decode("utf-8", "replace")


CONTROL_CHARACTERS = re.compile("[\x01-\x08\x0b\x0e-\x1f\x7f-\x9f]")


def normalized(text):
    """Text as an HTML parser hands it over (line ends folded), without
    blanks at line ends (the page keeps them; a parser may not), and with
    the control characters that a page cannot hold shown as U+FFFD, as the
    archiver writes them."""
    text = CONTROL_CHARACTERS.sub("\ufffd", text)
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    return "\n".join(line.rstrip(" \t") for line in text.split("\n"))


# --- Checking a site --------------------------------------------------------

def text_of(element):
    return "".join(element.itertext())


def outside_pre(element):
    """The texts of the page that are not a mail's body."""
    if element.tag == f"{XHTML}pre":
        yield element.tail or ""
        return
    yield element.text or ""
    for child in element:
        yield from outside_pre(child)
    yield element.tail or ""


class SiteChecker:
    """Archives one list with the default theme and collects every problem
    a reader would meet in the result."""

    def __init__(self, list_dir, out):
        self.list_dir = Path(list_dir)
        self.out = Path(out)
        self.problems = []
        # Mail pages offer a reply by mail to the list's own address.
        address = self.list_dir / "control" / "listaddress"
        self.list_address = address.read_text().splitlines()[0].strip() if address.is_file() else None

    def problem(self, page, what):
        self.problems.append(f"{page.relative_to(self.out)}: {what}")

    def parse(self, page):
        parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=True)
        try:
            return parser.parse(page.read_bytes(), transport_encoding="utf-8")
        except html5lib.html5parser.ParseError as e:
            self.problem(page, f"not valid HTML5: {e} {parser.errors[:1]}")
            return None

    def check_links(self, page, tree):
        for el in tree.iter():
            for attr in ("href", "src", "action", "data", "poster", "srcset"):
                value = el.get(attr)
                if value is None:
                    continue
                url = urlsplit(value)
                if url.scheme == "mailto" and self.list_address and unquote(url.path) == self.list_address:
                    continue
                if url.scheme or url.netloc or value.startswith("/"):
                    # Only the links the archiver makes of addresses in a mail's
                    # text lead away, and they carry no referrer or opener.
                    if not (el.tag == f"{XHTML}a" and attr == "href"
                            and url.scheme in ("http", "https", "ftp")
                            and el.get("rel") == "nofollow noopener noreferrer"):
                        self.problem(page, f"link leaves the site: {value}")
                    continue
                target = (page.parent / unquote(url.path)).resolve()
                if url.path and not target.is_file():
                    self.problem(page, f"broken link: {value}")

    @staticmethod
    def is_search_box(page, el):
        """Whether `el` is the theme's search box: a plain form that sends
        the words alone to the site's search page."""
        if el.attrib != {"class": "find", "action": el.get("action"), "method": "get", "role": "search"}:
            return False
        children = [(c.tag.replace(XHTML, ""), dict(c.attrib)) for c in el]
        return (children == [("input", {"type": "search", "name": "q", "aria-label": "Search the archive",
                                        "placeholder": "Words or a Message-ID"}),
                             ("button", {"type": "submit"})]
                and (page.parent / el.get("action")).resolve().name == "search.html"
                and re.fullmatch(r"(\.\./)*search\.html", el.get("action")) is not None)

    def check_inert(self, page, tree, search_page=False):
        """Nothing that came from a mail may turn into markup. The search
        page alone has the site's own script; the other pages have no form
        but the search box."""
        for el in tree.iter():
            tag = el.tag.replace(XHTML, "") if isinstance(el.tag, str) else ""
            if search_page and (tag == "form" or (tag == "script" and el.get("src") == "search/search.js"
                                                  and set(el.attrib) == {"src", "defer"}
                                                  and not (el.text or "").strip())):
                continue
            if tag == "form" and self.is_search_box(page, el):
                continue
            if tag in ("script", "iframe", "object", "embed", "form", "base"):
                self.problem(page, f"<{tag}> element")
            for name, value in el.attrib.items():
                if name.lower().startswith("on"):
                    self.problem(page, f"event handler attribute {name}")
                if "javascript:" in value.lower():
                    self.problem(page, f"script URL in {name}")
        if any("{{" in text for text in outside_pre(tree)) or any(
                "{{" in v for el in tree.iter() for v in el.attrib.values()):
            self.problem(page, "a template tag came out verbatim")

    def check_body(self, page, tree, mail_file):
        expected = expected_body(mail_file.read_bytes())
        if expected is None:
            return
        body = tree.find(f".//{XHTML}pre")
        if body is None:
            self.problem(page, "no <pre> with the mail's text")
            return
        shown = text_of(body)
        if shown.strip() in (SPAM_TEXT, NO_ARCHIVE_TEXT):
            return
        if normalized(shown) != normalized(expected):
            self.problem(page, f"body differs from archive/{mail_file.name}: "
                               f"shown {shown[:80]!r} expected {expected[:80]!r}")

    def run(self):
        p = run([ARCHIVER, "-m", self.list_dir, "-t", THEME, "-A", self.out])
        if p.returncode != 0:
            self.problems.append(f"archiver exit status {p.returncode}: {p.stderr[-2000:]!r}")
            return self
        pages = sorted(self.out.rglob("*.html"))
        if not pages:
            self.problems.append("no pages written")
        for page in pages:
            tree = self.parse(page)
            if tree is None:
                continue
            self.check_links(page, tree)
            self.check_inert(page, tree, search_page=page == self.out / "search.html")
            # A thread page is named after its lowest number, which need not
            # be its first mail: only mail pages show one mail's text first.
            if re.fullmatch(r"\d{6}\.html", page.name) and page.parent.name != "threads":
                mail_file = self.list_dir / "archive" / str(int(page.stem) + 1)
                if mail_file.is_file():
                    self.check_body(page, tree, mail_file)
        return self

    def assert_clean(self, test):
        shown = "\n".join(self.problems[:25])
        more = f"\n... and {len(self.problems) - 25} more" if len(self.problems) > 25 else ""
        if self.problems:
            test.fail(f"{self.list_dir.name}: {len(self.problems)} problems:\n{shown}{more}")


class ThemeSites(unittest.TestCase):
    def setUp(self):
        need(html5lib)
        self.tmp = Path(tempfile.mkdtemp(prefix="archiver-theme-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def site(self, list_dir, name="site"):
        checker = SiteChecker(list_dir, self.tmp / name).run()
        checker.assert_clean(self)
        return self.tmp / name

    def test_example_list(self):
        site = self.site(EXAMPLE_LIST)
        months = sorted(p.name for p in site.iterdir()
                        if p.is_dir() and p.name not in ("msgid", "threads", "search"))
        self.assertEqual(months, ["2024-April", "2024-February", "2024-January", "2024-March"])
        main = (site / "index.html").read_text()
        self.assertLess(main.index("April 2024"), main.index("January 2024"), "newest month first")

        def page(folder, n):
            return (site / folder / f"{n - 1:06d}.html").read_text()

        # Charsets, transfer encodings and encoded words, each in the page a
        # reader opens: koi8-r in a multipart mail with an attachment,
        # iso-8859-1 quoted-printable, UTF-8 base64 with Japanese text.
        ru = page("2024-February", 15)
        self.assertIn("Перевод интерфейса на русский", ru)
        self.assertIn("Дмитрий Волков", ru)
        self.assertIn("Привет всем!", ru)
        # Its attachment is listed and shown below the text, not inside it.
        body, attachments = ru.split('<section aria-labelledby="attachments">')
        self.assertNotIn("msgstr", body)
        self.assertIn('<a href="000014/ru.po">ru.po</a>', attachments)
        self.assertIn("msgstr", attachments)
        self.assertTrue((site / "2024-February/000014/ru.po").is_file())
        self.assertIn("Olá a todos", page("2024-January", 4))
        self.assertIn("Crash when opening &quot;café menu.txt&quot;", page("2024-January", 4))
        self.assertIn("「にほんご」", page("2024-January", 8))
        announce = page("2024-February", 11)
        self.assertIn("handles wide characters — and full-width lines", announce)
        self.assertNotIn("&lt;ul&gt;", announce, "the text part is shown, not the HTML one")

        # A mail whose author refused archiving: a page saying so, no copy.
        self.assertIn(NO_ARCHIVE_TEXT, page("2024-February", 14))
        self.assertFalse((site / "2024-February" / "000013.txt").exists())
        self.assertTrue((site / "2024-February" / "000012.txt").exists())
        self.assertNotIn("Raw message", page("2024-February", 14))
        self.assertIn('<a href="000012.txt" type="text/plain">Raw message</a>',
                      page("2024-February", 13))

        # Spam is counted but not listed.
        self.assertNotIn("Exclusive offer", (site / "2024-March" / "index.html").read_text())

        # Hostile text in a subject and a body stays text.
        xss = page("2024-February", 17)
        self.assertIn("&lt;script&gt;alert(&quot;quillpad&quot;)&lt;/script&gt;", xss)
        self.assertIn("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;", xss)

        # Threads: a reply sits one level under its parent, and a reply to
        # a mail of an earlier month links to that month's page.
        threads = (site / "2024-January" / "index.html").read_text()
        self.assertRegex(threads, r'<li class="root" style="--level: 0"><span class="subj"><a '
                                  r'[^>]*href="(\.\./2024-January/)?000000.html"[^\n]*\n'
                                  r'<li style="--level: 1">')
        self.assertIn('href="../2024-January/000002.html"', page("2024-February", 10))

        # Any mail leads to its whole discussion in one click: its page links
        # to the thread page at its own place, which shows every mail of the
        # thread with its text, across months.
        reply = page("2024-February", 10)
        link = re.search(r'<a href="\.\./(threads/\d{6}\.html)#000009">Whole thread</a>', reply)
        self.assertIsNotNone(link)
        # Its "how to reply" block leads to the thread's mbox and names the
        # In-Reply-To to use.
        self.assertIn(f'<a href="../{link.group(1)[:-len(".html")]}.mbox" type="application/mbox">',
                      reply)
        message_id = re.search(r'<span class="msgid">&lt;(.*?)&gt;</span>', reply).group(1)
        self.assertIn(f"In-Reply-To: &lt;{message_id}&gt;", reply)
        thread = (site / link.group(1)).read_text()
        self.assertIn('<li id="000009"', thread)
        self.assertIn('<li id="000002"', thread)
        self.assertLess(thread.index('id="000002"'), thread.index('id="000009"'))

    def test_corpora(self):
        for list_dir in corpus_lists():
            with self.subTest(corpus=list_dir.name):
                self.assertThreadsLinked(self.site(list_dir, list_dir.name))

    def assertThreadsLinked(self, site):
        """Every mail page of a thread of up to 200 mails links every other
        mail of the thread (its tree), and names each link."""
        db = sqlite3.connect(site / ".db")
        members = {}
        folders = {}
        for idx, root in db.execute("select idx, root from thread_roots"):
            members.setdefault(root, []).append(idx)
        for page in site.glob("20*/[0-9]*.html"):
            folders[int(page.stem) + 1] = page.parent.name
        db.close()
        for mails in members.values():
            if len(mails) > 200:
                continue
            shown = [n for n in mails if n in folders]
            for n in shown:
                text = (site / folders[n] / f"{n - 1:06d}.html").read_text()
                tree = text[text.find('id="thread"'):]
                links = set(re.findall(r'href="\.\./([^"#]+)"', tree))
                missing = [m for m in shown if m != n and f"{folders[m]}/{m - 1:06d}.html" not in links]
                self.assertEqual(missing, [], f"{folders[n]}/{n - 1:06d}.html")


class ThemeRuns(WorkspaceTest):
    def test_empty_list_page(self):
        need(html5lib)
        self.ws.write("list/index", "0\n")
        p = run([ARCHIVER, "-m", self.ws.list, "-t", THEME, "-A", self.ws.out])
        self.assertEqual(p.returncode, 0, p.stderr)
        page = self.ws.out / "index.html"
        checker = SiteChecker(self.ws.list, self.ws.out)
        tree = checker.parse(page)
        if tree is not None:
            checker.check_links(page, tree)
            checker.check_inert(page, tree)
        checker.assert_clean(self)
        self.assertIn("No messages have been archived yet.", text_of(tree))

    def test_missing_template(self):
        # A theme without one template ends the run naming the file, and a
        # later run with the whole theme leaves the same site as a fresh one.
        broken = self.ws.root / "broken"
        shutil.copytree(THEME, broken)
        (broken / "mail.tpl").unlink()
        out = self.ws.root / "site"
        p = run([ARCHIVER, "-m", EXAMPLE_LIST, "-t", broken, "-A", out])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"archiver: Impossible to open template 'mail.tpl'", p.stderr)
        p = run([ARCHIVER, "-m", EXAMPLE_LIST, "-t", THEME, "-A", out])
        self.assertEqual(p.returncode, 0, p.stderr)
        fresh = self.ws.root / "fresh"
        p = run([ARCHIVER, "-m", EXAMPLE_LIST, "-t", THEME, "-A", fresh])
        self.assertEqual(p.returncode, 0, p.stderr)
        after, expected = tree_digest(out), tree_digest(fresh)
        differ = sorted(k for k in after.keys() | expected.keys()
                        if k != ".db" and after.get(k) != expected.get(k))
        self.assertEqual(differ, [], "pages missing or stale after the later run")


class ThemeFiles(unittest.TestCase):
    def test_templates_share_one_safe_head(self):
        heads = {}
        for name in TEMPLATES:
            text = (THEME / name).read_text(encoding="utf-8")
            with self.subTest(template=name):
                # The one unescaped value is the HTML the archiver builds itself
                # from the escaped text of a mail.
                self.assertNotIn("{{{", text.replace("{{{content_html}}}", "")
                                 .replace("{{{m.content_html}}}", "")
                                 .replace("{{{f.content_html}}}", ""),
                                 "mail values must go through the escaping tag")
                self.assertNotIn("<script", text.lower())
                self.assertRegex(text, r'<meta http-equiv="Content-Security-Policy" '
                                       r'content="default-src \'none\';[^"]*"')
                self.assertIn('<meta charset="utf-8">', text)
                heads[name] = re.search(r"<style>.*?</style>", text, re.S).group(0)
        self.assertEqual(len(set(heads.values())), 1, "the inlined stylesheets differ")

    def test_man_pages_lint_clean(self):
        need("mandoc")
        pages = sorted((SOURCE_DIR / "man").glob("*.[1-9]"))
        self.assertTrue(pages)
        for page in pages:
            with self.subTest(page=page.name):
                p = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page],
                                   capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stdout + p.stderr), (0, ""))
                if shutil.which("groff"):
                    p = subprocess.run(["groff", "-ww", "-z", "-mandoc", page],
                                       capture_output=True, text=True)
                    self.assertEqual((p.returncode, p.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
