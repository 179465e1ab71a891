"""A month cut into pages by the default theme: a generated month of 5,000
mails, archived with the theme as it ships (theme.conf asks for pages of
1,000 mails). Every mail is listed on exactly one page of each view, the
pages link to each other and every link lands, the mail and thread pages
lead to the page that lists the mail, -r writes what a fresh run writes,
and a run that adds mails rewrites only the pages that they change."""

import re
import shutil
import sqlite3
import subprocess
import tempfile
import unittest
from pathlib import Path

import linkcheck
from e2e import ARCHIVER, SOURCE_DIR, run, tree_digest
from test_pages import age_files, make_mail, without_db, written_since

GENERATE = SOURCE_DIR / "bench" / "generate"
MONTH = "2023-May"
VIEWS = ("index", "date", "author")
PAGE_MAILS = 1000


def page_name(view, part):
    return f"{view}.html" if part == 0 else f"{view}-{part + 1}.html"


def listed(page, view):
    """The mail stems a month page lists as its own: on the threaded page,
    every row but a thread's root that lies elsewhere ("(from ...)")."""
    text = page.read_text()
    if view != "index":
        return re.findall(r'<li><a class="subj" href="(\d+)\.html">', text)
    stems = []
    for row in re.findall(r"<li[ >].*?</li>", text):
        m = re.search(rf'href="\.\./{MONTH}/(\d+)\.html"', row)
        if m and not ('class="root"' in row and "(from " in row):
            stems.append(m.group(1))
    return stems


def pages_nav(page):
    """The (prev, next) page names of a month page, None for none."""
    text = page.read_text()
    prev = re.search(r'<a href="([^"]+)" rel="prev">', text)
    nxt = re.search(r'<a href="([^"]+)" rel="next">', text)
    return (prev.group(1) if prev else None, nxt.group(1) if nxt else None)


class PagedMonth(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="archiver-month-pages-"))
        cls.list = cls.root / "list"
        subprocess.run(["python3", str(GENERATE), str(cls.list), "5000", "--months", "1",
                        "--start", "2023-05"], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def archive(self, out, *opts, templates=SOURCE_DIR / "templates"):
        p = run([ARCHIVER, *opts, "-m", self.list, "-t", templates, "-A", out],
                env={"TZ": "UTC", "PATH": "/usr/bin:/bin"})
        self.assertEqual((p.returncode, p.stderr), (0, b""))

    def set_index(self, n):
        (self.list / "index").write_text(f"{n}\n")

    @staticmethod
    def numbers(out):
        """The numbers of the month's mails that pages list (spam left out)."""
        db = sqlite3.connect(out / ".db")
        numbers = [idx for (idx,) in db.execute(
            "select idx from mails where date like '2023-05%' and not spam order by idx")]
        db.close()
        return numbers

    def pages_of(self, out):
        """Each view's pages as {stem: part}, checked to list every mail
        of the month exactly once, 1,000 a page (the last the rest), in the
        order of their numbers (the order they arrived in), and to link to
        the pages before and after them."""
        stems = [f"{idx - 1:06d}" for idx in self.numbers(out)]
        parts = -(-len(stems) // PAGE_MAILS)
        folder = out / MONTH
        names = {p.name for p in folder.iterdir() if not re.fullmatch(r"\d+(\.html|\.txt)?", p.name)}
        self.assertEqual(names, {page_name(v, k) for v in VIEWS for k in range(parts)}
                         | {"subject.html"})
        result = {}
        for view in VIEWS:
            where = {}
            for part in range(parts):
                page = folder / page_name(view, part)
                shown = listed(page, view)
                self.assertEqual(sorted(shown), stems[part * PAGE_MAILS:(part + 1) * PAGE_MAILS],
                                 page.name)
                self.assertEqual(pages_nav(page),
                                 (page_name(view, part - 1) if part > 0 else None,
                                  page_name(view, part + 1) if part + 1 < parts else None))
                for stem in shown:
                    self.assertNotIn(stem, where, f"{stem} listed twice in {view}")
                    where[stem] = part
            self.assertEqual(len(where), len(stems))
            result[view] = where
        self.assertEqual((folder / "subject.html").read_bytes(), (folder / "index.html").read_bytes())
        return result

    @staticmethod
    def month_pages_written(out, before):
        return {p for p in written_since(out, before)
                if re.fullmatch(rf"{MONTH}/[a-z][^/]*", p)}

    def step(self, out, index, parts):
        """A run up to mail `index` over the site `out`: it must write the
        pages `parts` of every view, and the threaded pages that list a
        mail of a thread that its new mails joined (with the copy of the
        first one), no other month page. Returns the pages of each mail."""
        last_before = int((self.list / "index").read_text())
        self.set_index(index)
        before = age_files(out)
        self.archive(out)
        where = self.pages_of(out)
        db = sqlite3.connect(out / ".db")
        joined = {where["index"][f"{idx - 1:06d}"] for (idx,) in db.execute(
            "select t.idx from thread_roots t join mails m on m.idx = t.idx where not m.spam "
            "and t.root in (select root from thread_roots where idx > ?)", (last_before,))}
        db.close()
        due = {f"{MONTH}/{page_name(v, k)}" for v in VIEWS for k in parts}
        due |= {f"{MONTH}/{page_name('index', k)}" for k in joined}
        if f"{MONTH}/index.html" in due:
            due.add(f"{MONTH}/subject.html")
        self.assertEqual(self.month_pages_written(out, before), due, index)
        return where

    def test_pages_links_and_what_runs_rewrite(self):
        # The 4,000th mail of the month that pages list fills its fourth page.
        self.archive(self.root / "whole")
        fourth_full = self.numbers(self.root / "whole")[3999]
        out = self.root / "site"
        self.set_index(fourth_full - 10)
        self.archive(out)
        self.pages_of(out)
        # Ten mails more fill the last page: that page alone (and the
        # threaded pages of the threads they joined).
        self.step(out, fourth_full, [3])
        # Ten more begin a fifth page: the fourth gains its link to it.
        self.step(out, fourth_full + 10, [3, 4])
        # A reply to the first mail: the last page, which lists it, and the
        # first threaded page, which lists the thread it joins.
        first_id = re.search(r"^Message-ID: (<[^>]+>)", (self.list / "archive" / "1").read_text(),
                             re.M).group(1)
        reply = fourth_full + 11
        (self.list / "archive" / str(reply)).write_text(make_mail(
            "late-reply@example.org", "Wed, 31 May 2023 23:00:00 +0000", "Re: late",
            headers=[f"In-Reply-To: {first_id}"]))
        where = self.step(out, reply, [4])
        self.assertEqual(where["index"]["000000"], 0)

        # Every link lands; each mail page leads to the pages that list it,
        # each thread page to the threaded page of its first mail.
        self.assertEqual(linkcheck.check_site(out)[1], [])
        for stem in ["000000", "000999", "001000", "003500", f"{reply - 1:06d}"]:
            text = (out / MONTH / f"{stem}.html").read_text()
            for view in VIEWS:
                self.assertIn(f'href="{page_name(view, where[view][stem])}"', text, (stem, view))
        # A thread whose first mail lies on another page of the month names
        # that page.
        named = 0
        for part in range(max(where["index"].values()) + 1):
            text = (out / MONTH / page_name("index", part)).read_text()
            for stem, page in re.findall(rf'<li class="root"[^\n]*?href="\.\./{MONTH}/(\d+)\.html"'
                                         r'[^\n]*?\(from page (\d+) of this month\)', text):
                self.assertEqual((where["index"][stem], part != where["index"][stem]),
                                 (int(page) - 1, True), stem)
                named += 1
        self.assertGreater(named, 0)
        checked = 0
        for thread in (out / "threads").glob("*.html"):
            first = re.match(r"\d+", thread.name).group(0)
            if where["index"].get(first, 0) > 0:
                self.assertIn(f'href="../{MONTH}/{page_name("index", where["index"][first])}"',
                              thread.read_text(), thread.name)
                checked += 1
        self.assertGreater(checked, 0)

        # What the runs left is what a fresh run writes, and so is -r.
        fresh = self.root / "fresh"
        self.archive(fresh)
        self.assertEqual(without_db(tree_digest(out)), without_db(tree_digest(fresh)))
        self.archive(out, "-r")
        self.assertEqual(without_db(tree_digest(out)), without_db(tree_digest(fresh)))

    def test_r_after_a_change_of_the_pages_leaves_none_behind(self):
        """A site cut into pages of 300 by a theme of its own, then
        rewritten with -r by the default theme's pages of 1,000: what is
        left is what a fresh run writes, no page of 300 behind."""
        small = self.root / "pages-of-300"
        shutil.copytree(SOURCE_DIR / "templates", small)
        (small / "theme.conf").write_text("month_page_mails 300\n")
        self.set_index(5000)
        out = self.root / "repaged"
        self.archive(out, templates=small)
        self.assertTrue((out / MONTH / "author-17.html").exists())
        self.archive(out, "-r")
        fresh = self.root / "fresh-5000"
        self.archive(fresh)
        self.assertEqual(without_db(tree_digest(out)), without_db(tree_digest(fresh)))


if __name__ == "__main__":
    unittest.main()
