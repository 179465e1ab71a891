"""archiver-lists, the page of all lists, over sites that the archiver made
from the corpus lists: what each row shows and links to, a run of one list
showing on the next page, sites that cannot be read left out with a message
while the others stay listed, and the archives never changed by reading."""

import re
import shutil
import sqlite3
import tempfile
import unittest
from pathlib import Path

from e2e import ARCHIVER, ARCHIVER_LISTS, CORPUS_DIR, corpus_lists, run, tree_digest
from test_theme import THEME, XHTML, SiteChecker, html5lib, need, text_of

LISTS_TEMPLATE = "lists.tpl"


def make_list(root, name, source, count):
    """A list directory `root/name` whose index says `count` of the mails
    of the corpus list `source` (all copied, since a run reads nothing
    outside its list directory), with its description and address."""
    list_dir = root / name
    (list_dir / "control").mkdir(parents=True)
    shutil.copytree(source / "archive", list_dir / "archive")
    shutil.copy(source / "desc", list_dir / "desc")
    shutil.copy(source / "control" / "listaddress", list_dir / "control" / "listaddress")
    (list_dir / "index").write_text(f"{count}\n")
    return list_dir


class ListsPage(unittest.TestCase):
    def setUp(self):
        need(html5lib)
        lists = {p.name: p for p in corpus_lists()}
        self.tmp = Path(tempfile.mkdtemp(prefix="archiver-lists-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.lists_root, self.sites_root = self.tmp / "lists", self.tmp / "sites"
        self.sites_root.mkdir()
        self.out = self.tmp / "all"
        self.evs = make_list(self.lists_root, "evs", lists["3gpp-sa4-evs"], 40)
        self.mips = make_list(self.lists_root, "mips", lists["linux-mips"], 1000)
        self.empty = self.lists_root / "quiet"
        (self.empty / "archive").mkdir(parents=True)
        (self.empty / "index").write_text("0\n")
        (self.empty / "desc").write_text("A list nobody wrote to yet\n")
        for list_dir in (self.evs, self.mips, self.empty):
            self.archive(list_dir)

    def archive(self, list_dir):
        p = run([ARCHIVER, "-m", list_dir, "-t", THEME, "-A", self.sites_root / list_dir.name])
        self.assertEqual(p.returncode, 0, p.stderr)

    def lists_page(self, *pairs, status=0, extra=()):
        args = []
        for list_dir, site in pairs:
            args += ["-m", list_dir, "-A", site]
        p = run([ARCHIVER_LISTS, *extra, "-t", THEME, "-o", self.out, *args])
        self.assertEqual(p.returncode, status, p.stderr)
        return p

    def site(self, list_dir):
        return list_dir, self.sites_root / list_dir.name

    def rows(self):
        """The page, checked as a reader's browser meets it, as one dict a
        row: the list's name, the texts of its cells and the targets of its
        links."""
        page = self.out / "index.html"
        checker = SiteChecker(self.out, self.out)
        tree = checker.parse(page)
        self.assertIsNotNone(tree, checker.problems)
        checker.check_links(page, tree)
        checker.check_inert(page, tree)
        checker.assert_clean(self)
        rows = []
        for tr in tree.iter(f"{XHTML}tr"):
            cells = list(tr.iter(f"{XHTML}td"))
            if not cells:
                continue
            rows.append({
                "name": text_of(next(cells[0].iter(f"{XHTML}a"))),
                "texts": [" ".join(text_of(c).split()) for c in cells],
                "links": [a.get("href") for a in tr.iter(f"{XHTML}a")],
            })
        return rows

    def site_count(self, name):
        """The mail count that a site's own main index shows."""
        page = (self.sites_root / name / "index.html").read_text()
        match = re.search(r"(\d+) messages", page)
        return match.group(1) if match else "0"

    def newest_in_db(self, site):
        db = sqlite3.connect(f"file:{site / '.db'}?mode=ro", uri=True)
        try:
            return db.execute("select idx, subject from mails where spam = 0 and email is not "
                              "'deleted' order by date desc limit 1").fetchone()
        finally:
            db.close()

    def test_three_lists_then_a_run_of_one(self):
        # Directories as a shell's completion gives them, with a "/" after.
        pairs = [(f"{self.evs}/", f"{self.sites_root / 'evs'}/"), self.site(self.empty),
                 self.site(self.mips)]
        dbs_before = {name: (self.sites_root / name / ".db").read_bytes()
                      for name in ("evs", "mips")}
        self.lists_page(*pairs)
        rows = self.rows()
        self.assertEqual([r["name"] for r in rows], ["evs", "quiet", "mips"])
        self.assertEqual([r["texts"][1] for r in rows], ["40", "0", "1000"])
        self.assertEqual([self.site_count(n) for n in ("evs", "mips")], ["40", "1000"])

        evs, quiet, mips = rows
        self.assertIn("3GPP_TSG_SA_WG4_EVS@LIST.ETSI.ORG", evs["texts"][0])
        self.assertIn("3GPP TSG SA WG4 EVS list", evs["texts"][0])
        self.assertIn("A list nobody wrote to yet", quiet["texts"][0])
        self.assertEqual(quiet["links"], ["../sites/quiet/index.html"])
        self.assertEqual(quiet["texts"][3], "none yet")
        # linux-mips's first thousand mails run from November 2003 on.
        self.assertEqual(mips["links"][0], "../sites/mips/index.html")
        self.assertRegex(mips["texts"][2], r"^November 2003 – \w+ 200[34]$")
        idx, subject = self.newest_in_db(self.sites_root / "mips")
        self.assertTrue(mips["links"][-1].endswith(f"/{idx - 1:06d}.html"), mips["links"])
        self.assertIn(" ".join(subject.split()), mips["texts"][3])
        self.assertIn("Mailing lists 3 lists", " ".join(text_of(
            next(self.out_tree().iter(f"{XHTML}h1"))).split()))

        # Ten more mails for one list (one of them delivered twice, so the
        # site counts 49), its run, then the page again.
        (self.evs / "index").write_text("50\n")
        self.archive(self.evs)
        self.lists_page(*pairs)
        rows = self.rows()
        self.assertEqual(self.site_count("evs"), "49")
        self.assertEqual([r["texts"][1] for r in rows], ["49", "0", "1000"])
        self.assertEqual(rows[2], mips)
        self.assertEqual((self.sites_root / "mips" / ".db").read_bytes(), dbs_before["mips"])

    def out_tree(self):
        return SiteChecker(self.out, self.out).parse(self.out / "index.html")

    def test_sites_that_cannot_be_read_are_left_out(self):
        bad = self.tmp / "bad"
        bad.mkdir()
        (bad / "plain").mkdir()                        # no database at all
        (bad / "garbage").mkdir()
        (bad / "garbage" / ".db").write_bytes(b"x" * 4096)
        (bad / "other").mkdir()                        # a database, not an archive
        db = sqlite3.connect(bad / "other" / ".db")
        db.execute("create table t (x)")
        db.commit()
        db.close()
        newer = bad / "newer"
        shutil.copytree(self.sites_root / "evs", newer)
        db = sqlite3.connect(newer / ".db")
        db.execute("pragma user_version = 99")
        db.commit()
        db.close()
        newer_before = tree_digest(newer)
        locked = bad / "locked"
        shutil.copytree(self.sites_root / "evs", locked)
        holder = sqlite3.connect(locked / ".db", isolation_level=None)
        holder.execute("begin exclusive")
        self.addCleanup(holder.close)

        cases = [
            (bad / "missing", "Unable to open the archive directory: No such file or directory"),
            (bad / "plain", "not an archive: no database .db (or the list was never archived)"),
            (bad / "garbage", "file is not a database"),
            (bad / "other", "not an archive database: it lacks the tables of the mails and "
                            "their months"),
            (newer, "database version 99 is newer than"),
            (locked, "database is locked"),
        ]
        pairs = [self.site(self.evs)]
        pairs += [(self.evs, site) for site, _ in cases]
        pairs += [(self.lists_root / "nowhere", self.sites_root / "evs"), self.site(self.mips)]
        p = self.lists_page(*pairs, status=2, extra=["-w", "0"])
        stderr = p.stderr.decode()
        for site, message in cases:
            self.assertIn(f"archiver-lists: {site}: {message}", stderr)
        self.assertIn(f"archiver-lists: {self.lists_root / 'nowhere'}: Unable to open the list "
                      "directory: No such file or directory", stderr)
        self.assertEqual(len(stderr.splitlines()), len(cases) + 1, stderr)
        self.assertEqual([r["texts"][1] for r in self.rows()], ["40", "1000"])
        self.assertEqual(tree_digest(newer), newer_before)

    def test_command_line_and_output_directory(self):
        # Each -m needs its -A; nothing is written on a usage error.
        for args in (["-m", self.evs], ["-A", self.sites_root / "evs"],
                     ["-m", self.evs, "-m", self.mips, "-A", self.sites_root / "evs"], []):
            p = run([ARCHIVER_LISTS, "-t", THEME, "-o", self.out, *args])
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"Usage: archiver-lists", p.stderr)
        self.assertFalse(self.out.exists())

        # A theme without lists.tpl: status 1 before any page.
        theme = self.tmp / "theme"
        shutil.copytree(THEME, theme)
        (theme / LISTS_TEMPLATE).unlink()
        p = run([ARCHIVER_LISTS, "-t", theme, "-o", self.out, "-m", self.evs,
                 "-A", self.sites_root / "evs"])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"Impossible to open template 'lists.tpl'", p.stderr)

        # The page never goes into a list's site, where it would take the
        # place of the site's main index.
        site = self.sites_root / "evs"
        index_before = (site / "index.html").read_bytes()
        p = run([ARCHIVER_LISTS, "-t", THEME, "-o", site, "-m", self.evs, "-A", site])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"is the directory of a list's archive", p.stderr)
        self.assertEqual((site / "index.html").read_bytes(), index_before)
        # Nor into the site of a list without mails, which has no database.
        quiet = self.sites_root / "quiet"
        index_before = (quiet / "index.html").read_bytes()
        p = run([ARCHIVER_LISTS, "-t", THEME, "-o", f"{quiet}/", "-m", self.empty, "-A", quiet])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"is the directory of a list's archive", p.stderr)
        self.assertEqual((quiet / "index.html").read_bytes(), index_before)

        # With -u the links are absolute, below the given address.
        self.lists_page(self.site(self.evs), extra=["-u", "https://lists.example.org/archives"])
        page = (self.out / "index.html").read_text()
        self.assertIn('href="https://lists.example.org/archives/evs/index.html"', page)


if __name__ == "__main__":
    unittest.main()
