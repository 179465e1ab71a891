"""The search index end to end: the archiver writes it below search/, and
the site's own search script (tests/search_query.mjs runs it in Node over
the written files) answers queries. An FTS5 table with the same tokenizer
over the same texts (subject, sender, the body as the page shows it) is
the oracle: for a table of queries on every corpus list, the mails found
are the same. The oracle's body holds the text attachments too. Then the index across runs (incremental runs, merges, -a, -r,
-I), Message-IDs, and hostile queries."""

import base64
import collections
import hashlib
import html
import json
import os
import re
import shutil
import sqlite3
import subprocess
import unittest
from pathlib import Path

from e2e import ARCHIVER, SOURCE_DIR, Workspace, WorkspaceTest, corpus_lists, run, tree_digest

QUERY_SCRIPT = SOURCE_DIR / "tests" / "search_query.mjs"
THEME = SOURCE_DIR / "templates"
# The body exactly as the page shows it, escaped once, then each attachment:
# its name, type and (when the page shows it) text, between markers.
CONTENT_TPL = ("{{content}}{{#each:a=attachments}}@@part@@{{a.name}}@@type@@{{a.type}}"
               "@@text@@{{#if:a.inline}}{{a.text}}{{/if}}{{/each}}")
# Attachments of other types named so are searched as text too.
TEXT_NAMES = (".patch", ".diff", ".log", ".txt")


def node():
    path = shutil.which("node")
    if path is None:
        if os.environ.get("CI"):
            raise AssertionError("node is missing and CI is set")
        raise unittest.SkipTest("node is not installed")
    return path


def ask(site, requests):
    """Runs the requests (see search_query.mjs) with the site's script."""
    p = subprocess.run([node(), str(QUERY_SCRIPT), str(site)], input=json.dumps(requests),
                       capture_output=True, text=True, timeout=600)
    if p.returncode != 0:
        raise AssertionError(f"search_query.mjs failed:\n{p.stderr}")
    return json.loads(p.stdout)


def found(site, queries, order="newest"):
    """The mail numbers each query finds, as sets."""
    return [set(a["docs"]) for a in ask(site, [{"query": q, "order": order} for q in queries])]


def use_theme(templates, mail_tpl=CONTENT_TPL):
    """The default theme's templates, with a mail page that shows only the
    body (so the oracle can read it back)."""
    for t in THEME.glob("*.tpl"):
        shutil.copyfile(t, templates / t.name)
    (templates / "mail.tpl").write_text(mail_tpl)


class Oracle:
    """An FTS5 table over a site's mails, built from its database and pages."""

    def __init__(self, out):
        self.con = sqlite3.connect(":memory:")
        self.con.execute("create virtual table t using fts5(subject, sender, body, "
                         "tokenize='unicode61 remove_diacritics 2')")
        self.con.execute("create virtual table v using fts5vocab(t, 'instance')")
        self.bodies = []  # the texts, for picking identifiers and phrases
        self.parts = {}  # mail -> (its page's text, [(name, type, text) of searched attachments])
        pages = {int(p.stem) + 1: p for p in Path(out).glob("*/[0-9][0-9][0-9][0-9][0-9][0-9]*.html")
                 if re.fullmatch(r"\d{4}-[A-Za-z]+", p.parent.name)}  # mail pages, not thread pages
        # The texts go in as the archiver's bytes, valid UTF-8 or not.
        db = sqlite3.connect(Path(out) / ".db")
        db.text_factory = bytes
        rows = db.execute("select idx, name, email, subject from mails where spam = 0 "
                          "and (email is null or email != 'deleted')").fetchall()
        db.close()
        for idx, name, email, subject in rows:
            body = b""
            if idx in pages:
                page = pages[idx].read_bytes().decode("utf-8", "surrogateescape")
                content, parts = self.with_attachments(pages[idx], page)
                self.parts[idx] = (html.unescape(content), [(n, k, html.unescape(t)) for n, k, t in parts])
                body = html.unescape("\n".join([content] + [t for _, _, t in parts])).encode(
                    "utf-8", "surrogateescape")
            self.con.execute("insert into t (rowid, subject, sender, body) values "
                             "(?, cast(? as text), cast(? as text), cast(? as text))",
                             (idx, subject or b"", (name or b"") + b" " + (email or b""), body))
            self.bodies.append(body.decode("utf-8", "replace"))

    @staticmethod
    def with_attachments(path, page):
        """The page's text and each attachment that the search takes in, as
        (name, type, text): the text the page shows, or for a type other
        than text/* named as a patch or a log the file's bytes as UTF-8 (cut
        at a NUL); all still escaped."""
        content, *parts = page.split("@@part@@")
        texts = []
        for part in parts:
            name, rest = part.split("@@type@@", 1)
            kind, text = rest.split("@@text@@", 1)
            if kind == "text/html":
                continue
            if not kind.startswith("text/") and html.unescape(name).lower().endswith(TEXT_NAMES):
                data = (path.parent / path.stem / html.unescape(name)).read_bytes()
                text = html.escape(data.split(b"\0")[0].decode("utf-8", "replace").replace("\r\n", "\n"))
            texts.append((name, kind, text))
        return content, texts

    def match(self, query, prefix=True):
        """The mails that `query` finds in FTS5: each piece (a word, an
        identifier or path, a quoted phrase, after from: or subject: or
        not) a phrase; the last one a prefix when it is a word of its own
        that ends the query, unless `prefix` is false."""
        parts = []
        last = ""
        for m in re.finditer(r'(?i)(from:|subject:)?("[^"]*"?|\S+)', query):
            column = {"from:": "sender", "subject:": "subject"}.get((m.group(1) or "").lower())
            last = m.group(2)
            phrase = '"' + last.strip('"').replace('"', '""') + '"'
            parts.append(f"{column} : {phrase}" if column else phrase)
        if prefix and last.isalnum():
            parts[-1] += " *"
        return {r[0] for r in self.con.execute("select rowid from t where t match ?",
                                                (" AND ".join(parts),))}

    def terms(self, column=None, ascii_only=None):
        """Terms with the number of mails holding them, most common first."""
        sql = "select term, count(distinct doc) as n from v"
        args = []
        if column:
            sql += " where col = ?"
            args.append(column)
        sql += " group by term order by n desc, term"
        out = []
        self.con.text_factory = lambda b: b.decode("utf-8", "replace")
        for term, n in self.con.execute(sql, args):
            if "\ufffd" in term:
                continue
            if ascii_only is True and not term.isascii():
                continue
            if ascii_only is False and term.isascii():
                continue
            out.append((term, n))
        return out


def query_table(oracle):
    """Queries for one list, picked from its own words: common words, a
    prefix, a one-letter prefix, a non-ASCII word written in capitals,
    from:, subject:, and a word in no mail."""
    words = [t for t, _ in oracle.terms(ascii_only=True) if len(t) >= 4 and t.isalpha()]
    mid = words[len(words) // 20] if len(words) > 40 else words[-1]
    rare = words[len(words) // 3]
    queries = [
        f"{words[0]} {words[1]}",
        f"{words[2]} {mid[:3]}",
        f"{words[0]} {rare[0]}",
        f"{mid.upper()} {rare}",
        "qzxqvbnmwk",
        f"{words[0]} qzxqvbnmwk",
    ]
    wide = [t for t, _ in oracle.terms(ascii_only=False) if t.isalpha()]
    if wide:
        queries.append(wide[0].upper() if len(wide[0].upper()) == len(wide[0]) else wide[0])
        queries.append(wide[len(wide) // 2][:2])
    senders = [t for t, _ in oracle.terms("sender") if t.isalpha() and len(t) >= 3]
    subjects = [t for t, _ in oracle.terms("subject") if t.isalpha() and len(t) >= 3]
    if senders:
        queries += [f"from:{senders[0]}", f"from:{senders[len(senders) // 2].capitalize()} {words[0]}"]
    if subjects:
        queries += [f"subject:{subjects[0]}", f"{words[1]} subject:{subjects[1][:3]}"]
    if senders:
        queries.append(f'from:"{senders[0]} {senders[1]}"')
    # Identifiers, paths, versions and phrases the texts hold, common and
    # rare: each must match only where its words are adjacent.
    texts = "\n".join(oracle.bodies)
    for pattern in [r"\b[a-z]+_[a-z_]+[a-z]\b", r"\b[a-z_]+\.[ch]\b", r"\b[a-z]+/[a-z_]+\.h\b",
                    r"\b[a-z]+/[a-z]+/[a-z]+\b", r"\bv?\d+\.\d+(?:-rc\d+)?\b", r"\b[a-z]{3,}-[a-z]{3,}\b"]:
        counts = collections.Counter(re.findall(pattern, texts)).most_common()
        if counts:
            queries += sorted({counts[0][0], counts[len(counts) // 2][0]})
    pairs = collections.Counter(re.findall(r"\b([a-z]{4,}) ([a-z]{4,})\b", texts)).most_common()
    if pairs:
        for first, second in [pairs[0][0], pairs[len(pairs) // 3][0]]:
            queries.append(f'"{first} {second}"')
        queries.append(f'"{pairs[0][0][1]} {pairs[0][0][0]}"')  # the same words the other way round
        queries.append(f'{words[0]} "{pairs[0][0][0]} {pairs[0][0][1]}')  # a quote left open
    return queries


def longest_piece(query):
    """The most words one piece of `query` (a word, an identifier, a quoted
    phrase) holds."""
    pieces = re.findall(r'"[^"]*"?|\S+', query)
    return max(len(re.findall(r"[^\W_]+", p)) for p in pieces)


def archived_with_oracle(test, list_dir):
    """A workspace holding `list_dir` archived with the theme, removed when
    `test` ends, and the oracle over its site."""
    ws = Workspace()
    test.addCleanup(ws.cleanup)
    use_theme(ws.templates)
    p = run([ARCHIVER, "-m", list_dir, "-t", ws.templates, "-A", ws.out])
    test.assertEqual(p.returncode, 0, p.stderr)
    return ws, Oracle(ws.out)


class CorpusOracle(unittest.TestCase):
    def test_every_corpus_list_answers_as_fts5(self):
        for list_dir in corpus_lists():
            with self.subTest(list_dir.name):
                ws, oracle = archived_with_oracle(self, list_dir)
                queries = query_table(oracle)
                for order in ["newest", "relevance"]:
                    answers = ask(ws.out, [{"query": q, "order": order} for q in queries])
                    for q, a in zip(queries, answers):
                        # A prefix too broad for one query is searched as a word.
                        expected = oracle.match(q, prefix="broad" not in a)
                        if longest_piece(q) <= 2:
                            self.assertEqual(set(a["docs"]), expected, f"{order}: {q}")
                        else:
                            # Three words or more are found by their adjacent
                            # pairs, each pair anywhere in the field: every
                            # mail that holds them, and rarely one more.
                            self.assertLessEqual(expected, set(a["docs"]), f"{order}: {q}")
                            self.assertLessEqual(len(a["docs"]), 2 * len(expected) + 2, f"{order}: {q}")
                        if order == "newest":
                            self.assertEqual(a["docs"], sorted(a["docs"], reverse=True), q)
                        self.assertEqual(len(a["docs"]), len(set(a["docs"])), q)
                # Some queries find mails and some find none, or the table
                # proves little.
                sizes = [len(oracle.match(q)) for q in queries]
                self.assertTrue(any(sizes) and not all(sizes), sizes)


class PatchIdentifiers(unittest.TestCase):
    def test_identifiers_only_in_patch_attachments_find_their_mail_first(self):
        """linux-mips: identifiers of the form name_name that only patch
        attachments hold; each finds a mail that holds it first among the
        results by relevance."""
        list_dir = next((d for d in corpus_lists() if d.name == "linux-mips"), None)
        if list_dir is None:
            self.skipTest("the linux-mips corpus is not there")
        ws, oracle = archived_with_oracle(self, list_dir)
        identifier = re.compile(r"\b[a-z]+_[a-z_]+\b")
        elsewhere = set()
        holders = collections.defaultdict(set)
        for idx, (content, parts) in oracle.parts.items():
            elsewhere |= set(identifier.findall(content.lower()))
            for name, kind, text in parts:
                patch = "patch" in kind or "diff" in kind or name.lower().endswith((".patch", ".diff"))
                for found_id in set(identifier.findall(text.lower())):
                    if patch:
                        holders[found_id].add(idx)
                    else:
                        elsewhere.add(found_id)
        for (subject,) in oracle.con.execute("select subject from t"):
            elsewhere |= set(identifier.findall(str(subject).lower()))
        # Only in patches: no other text holds the identifier, nor its words
        # in a row (as a part of a longer one).
        only = sorted(i for i in holders if i not in elsewhere and not i.endswith("_")
                      and oracle.match(i, prefix=False) <= holders[i])
        self.assertGreaterEqual(len(only), 20)
        picked = only[:: len(only) // 20][:20]
        answers = ask(ws.out, [{"query": i, "order": "relevance"} for i in picked])
        for i, a in zip(picked, answers):
            self.assertTrue(a["docs"] and a["docs"][0] in holders[i], f"{i}: {a['docs'][:5]}, held by {holders[i]}")
            self.assertIn(a["docs"][0], a["inAttachment"], i)


def mail(n, subject, body, sender="Ann Example <ann@example.org>", msgid=None, extra=""):
    return (f"From: {sender}\nSubject: {subject}\nDate: Mon, {1 + n % 27:02d} Jan 2024 10:00:00 +0000\n"
            f"Message-ID: <{msgid or f'm{n}@example.org'}>\n{extra}"
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n" + body + "\n")


def segments(out):
    return json.loads((Path(out) / "search" / "index.json").read_text())["segments"]


def search_files(out):
    """The search index's files and their digests."""
    return {k: v for k, v in tree_digest(out).items() if k.startswith("search")}


def folders(out):
    """The segment folders on disk."""
    return sorted(p.name for p in (Path(out) / "search").iterdir() if re.fullmatch(r"\d+-\d+", p.name))


QUERIES = ["alpha", "alp", "beta gam", "from:bob", "subject:news", "café", "NAÏVE", "zeta", "a",
           "from:ann news"]


def words_for(n):
    """The body of generated mail n: words spread so that queries find
    different mails."""
    picks = ["alpha", "beta", "gamma", "delta", "naïve", "Café", "epsilon"]
    return " ".join(w for i, w in enumerate(picks) if n % (i + 2) == 0) + f" word{n}"


class IndexAcrossRuns(WorkspaceTest):
    def add(self, first, last):
        for n in range(first, last + 1):
            sender = "Bob Builder <bob@example.org>" if n % 3 == 0 else "Ann Example <ann@example.org>"
            self.ws.add_mail(n, mail(n, "news" if n % 4 == 0 else f"topic {n}", words_for(n),
                                     sender=sender))

    def fresh_answers(self, last):
        """What a clean full run over mails 1..last answers."""
        other = Workspace()
        self.addCleanup(other.cleanup)
        shutil.rmtree(other.list)
        shutil.copytree(self.ws.list, other.list)
        (other.list / "index").write_text(f"{last}\n")
        use_theme(other.templates)
        p = other.archiver()
        self.assertEqual(p.returncode, 0, p.stderr)
        return found(other.out, QUERIES)

    def test_any_history_of_runs_writes_the_files_of_one_full_run(self):
        """Runs of a few mails, of none, and across the block sizes (1,024 and
        4,096 mails) leave the index files that one full run writes, and
        queries find the newest mails."""
        lists = Workspace()
        self.addCleanup(lists.cleanup)
        big = lists.root / "big"
        subprocess.run(["python3", str(SOURCE_DIR / "bench" / "generate"), str(big), "4200",
                        "--months", "3", "--seed", "3"], check=True, capture_output=True)
        use_theme(self.ws.templates)
        for last in [3, 3, 700, 1023, 1024, 1025, 2100, 4095, 4096, 4200]:
            (big / "index").write_text(f"{last}\n")
            p = run([ARCHIVER, "-m", big, "-t", self.ws.templates, "-A", self.ws.out])
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(folders(self.ws.out), sorted(s["name"] for s in segments(self.ws.out)))
        self.assertEqual([s["name"] for s in segments(self.ws.out)], ["1-4096", "4097-4200"])
        fresh = lists.root / "fresh"
        p = run([ARCHIVER, "-m", big, "-t", self.ws.templates, "-A", fresh])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(search_files(self.ws.out), search_files(fresh))
        db = sqlite3.connect(fresh / ".db")
        newest = db.execute("select subject from mails where idx = 4200").fetchone()[0]
        db.close()
        word = max(re.findall(r"[a-z]{4,}", newest.lower()) or ["re"], key=len)
        self.assertIn(4200, found(self.ws.out, [f"subject:{word}"])[0])

    def test_a_r_and_I_rebuild_the_index(self):
        use_theme(self.ws.templates)
        for last in [4, 6, 8]:
            self.add(last - 1, last)
            self.assertEqual(self.ws.archiver().returncode, 0)
        expected = self.fresh_answers(8)
        before = search_files(self.ws.out)
        for option in ["-a", "-r", "-I"]:
            with self.subTest(option):
                (self.ws.out / "search" / "1-8" / "stale.bin").write_bytes(b"x")
                p = self.ws.archiver(option)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(search_files(self.ws.out), before)
                self.assertEqual(found(self.ws.out, QUERIES), expected)

    def test_damaged_or_foreign_index_is_built_again(self):
        use_theme(self.ws.templates)
        self.add(1, 6)
        self.assertEqual(self.ws.archiver().returncode, 0)
        expected = found(self.ws.out, QUERIES)
        index = self.ws.out / "search" / "index.json"
        # The description of an index in the format before this one.
        older = dict(json.loads(index.read_text()), format=1)
        for damage in ["", "{not json", json.dumps({"format": 99}), json.dumps(older),
                       json.dumps({"format": 1, "last": 500, "mails": 1, "segments": []})]:
            with self.subTest(damage=damage):
                index.write_text(damage)
                (self.ws.out / "search" / "99-100").mkdir(exist_ok=True)
                p = self.ws.archiver()
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(folders(self.ws.out), ["1-6"])
                self.assertEqual(found(self.ws.out, QUERIES), expected)

    def test_newest_segment_that_cannot_be_read_is_gathered_again(self):
        """The next run takes the words of the newest mails' segment from its
        files; when they are gone, from the mails, with the same result."""
        use_theme(self.ws.templates)
        self.add(1, 6)
        self.assertEqual(self.ws.archiver().returncode, 0)
        (self.ws.out / "search" / "1-6" / "keys").unlink()
        self.add(7, 9)
        p = self.ws.archiver()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(folders(self.ws.out), ["1-9"])
        self.assertEqual(found(self.ws.out, QUERIES), self.fresh_answers(9))


class WhatTheIndexHolds(WorkspaceTest):
    def test_texts_as_the_page_shows_them(self):
        """Encoded subjects and names, quoted-printable bodies, diacritics
        and case: each matched as FTS5 matches them; spam and X-No-Archive
        mails are not searchable."""
        use_theme(self.ws.templates)
        self.ws.add_mail(1, mail(1, "=?utf-8?q?R=C3=A9sum=C3=A9_des_id=C3=A9es?=",
                                 "Caf=C3=A9 na=C3=AFve =\nsoftwa=\nre", sender="=?utf-8?q?J=C3=BCrgen?= <j@x.de>",
                                 extra="Content-Transfer-Encoding: quoted-printable\n"))
        self.ws.add_mail(2, mail(2, "spam here", "uniqueword", extra="X-No-Archive: spam\n"))
        self.ws.add_mail(3, mail(3, "private", "uniqueword", extra="X-No-Archive: yes\n"))
        self.ws.add_mail(4, mail(4, "plain", "ΑΘΗΝΑ İstanbul straße ǅemal"))
        p = self.ws.archiver()
        self.assertEqual(p.returncode, 0, p.stderr)
        oracle = Oracle(self.ws.out)
        queries = ["resume", "RÉSUMÉ idees", "cafe naive", "software", "soft", "from:jurgen",
                   "from:JÜRGEN subject:resume", "uniqueword", "spam", "αθηνα", "athina",
                   "istanbul", "STRASSE", "straße", "dzemal", "ǆemal", "subject:plain ist"]
        answers = found(self.ws.out, queries)
        for q, a in zip(queries, answers):
            self.assertEqual(a, oracle.match(q), q)
        self.assertEqual(answers[2], {1})
        self.assertEqual(answers[7], set())

    def test_message_ids_lead_to_their_pages(self):
        """A Message-ID, however odd, leads to the site's page by
        Message-ID of its mail, and to nothing else."""
        use_theme(self.ws.templates)
        ids = ["plain@example.org", "a/b/../../c@x", "50%25off%2F@x", "q\"u'o\"te@x",
               "ünï@exämple", "..@..", "spaces are odd@x"]
        for n, msgid in enumerate(ids, 1):
            self.ws.add_mail(n, mail(n, f"mail {n}", "text", msgid=msgid))
        self.assertEqual(self.ws.archiver().returncode, 0)
        db = sqlite3.connect(self.ws.out / ".db")
        stored = dict(db.execute("select idx, msgid from mails"))
        db.close()

        def page_of(msgid):
            h = hashlib.sha256(msgid.encode()).hexdigest()
            return f"msgid/{h[:2]}/{h[2:32]}"

        requests = [{"msgid": stored[n]} for n in sorted(stored)]
        requests += [{"msgid": f"<{stored[1]}>"}, {"msgid": f"  {stored[2]} "}, {"msgid": "nobody@x"},
                     {"msgid": ""}, {"msgid": "../../etc/passwd"}, {"msgid": "x" * 10000}]
        answers = ask(self.ws.out, requests)
        for n, a in zip(sorted(stored), answers):
            self.assertEqual(a, {"path": page_of(stored[n])}, stored[n])
            page = (self.ws.out / f"{a['path']}.html").read_text()
            self.assertIn(f"{folder_of(self.ws.out, n)}/{n - 1:06d}.html", page)
        self.assertEqual(answers[len(stored)], {"path": page_of(stored[1])})
        self.assertEqual(answers[len(stored) + 1], {"path": page_of(stored[2])})
        self.assertEqual(answers[len(stored) + 2:], [None] * 4)


def multipart(n, body, parts, subject="with parts"):
    """Mail n of a text and attachments (type, name, bytes), base64."""
    out = [f"From: Ann Example <ann@example.org>\nSubject: {subject}\n"
           f"Date: Mon, {1 + n % 27:02d} Jan 2024 10:00:00 +0000\nMessage-ID: <m{n}@example.org>\n"
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
           "Content-Type: text/plain; charset=utf-8\n\n" + body + "\n"]
    for kind, name, data in parts:
        out.append(f"--b\nContent-Type: {kind}\nContent-Disposition: attachment; filename=\"{name}\"\n"
                   "Content-Transfer-Encoding: base64\n\n" + base64.encodebytes(data).decode())
    return "".join(out) + "--b--\n"


class WhatAttachmentsAdd(WorkspaceTest):
    def test_text_attachments_are_searched_and_named(self):
        """Patches and other text parts are searched (a diff sent as bytes
        too, not HTML, only its first megabyte); the results name them;
        identifiers and paths match only where their words are adjacent."""
        use_theme(self.ws.templates)
        big = b"early " + b"filler " * ((1 << 20) // 7) + b"\n" + b"lateword\n" * 10
        self.assertGreater(len(big), 1 << 20)
        self.ws.add_mail(1, multipart(1, "See the patch.", [
            ("text/x-patch; charset=utf-8", "fix.patch", b"+static int smb2_ioctl_query_info(void)\n")]))
        self.ws.add_mail(2, multipart(2, "Attached.", [
            ("application/octet-stream", "Fix.DIFF", b"--- a/vfs_io_uring.c\n+++ b/linux/mm.h\n"),
            ("text/html", "page.html", b"<p>htmlonlyword</p>"),
            ("application/octet-stream", "blob.bin", b"binaryonlyword")]))
        self.ws.add_mail(3, multipart(3, "A log.", [("text/plain", "boot.log", big)]))
        self.ws.add_mail(4, mail(4, "apart", "query info about ioctl of smb2; mm linux h; c uring io vfs; patch"))
        self.assertEqual(self.ws.archiver().returncode, 0)
        requests = [{"query": q, "order": "relevance"} for q in [
            "smb2_ioctl_query_info", "vfs_io_uring.c", "linux/mm.h", "htmlonlyword", "binaryonlyword",
            "early", "lateword", "see static", '"smb2 ioctl"', "smb2 ioctl query info"]]
        requests.append({"details": [1, 2, 3, 4]})
        answers = ask(self.ws.out, requests)
        self.assertEqual([a["docs"] for a in answers[:-1]],
                         [[1], [2], [2], [], [], [3], [], [1], [1], [4, 1]])
        self.assertEqual(answers[0]["inAttachment"], [1])
        self.assertEqual(answers[7]["inAttachment"], [1])  # "static" is in the attachment alone
        self.assertEqual(answers[9]["inAttachment"], [1])
        names = [d["attachments"] for d in answers[-1]]
        self.assertEqual(names, [["fix.patch"], ["Fix.DIFF"], ["boot.log"], []])
        # A later run rewrites the result data of the same mails' chunk and
        # keeps the names of the mails it does not read again.
        self.ws.add_mail(5, mail(5, "later", "more"))
        self.assertEqual(self.ws.archiver().returncode, 0)
        self.assertEqual([d["attachments"] for d in ask(self.ws.out, [{"details": [1, 2, 5]}])[0]],
                         [["fix.patch"], ["Fix.DIFF"], []])


class FanOut(WorkspaceTest):
    def test_a_mail_of_100000_words_in_each_of_three_blocks(self):
        """Whatever a poster sends, a query reads at most 64 files and
        300 KB: the prefixes of the flooded words are searched as words
        when they would read more."""
        use_theme(self.ws.templates)
        letters = "abcdefghijklmnopqrstuvwxyz"

        def a_word(i):
            w = ""
            for _ in range(4):
                w += letters[i % 26]
                i //= 26
            return "a" + w

        flood = " ".join(a_word(i * 7919 + k) for i in range(100000) for k in [0])
        for n in range(1, 2101):
            body = flood if n in (5, 1030, 2060) else words_for(n)
            self.ws.add_mail(n, mail(n, f"topic {n}", body), update_index=False)
        (self.ws.list / "index").write_text("2100\n")
        p = self.ws.archiver()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual([s["name"] for s in segments(self.ws.out)], ["1-1024", "1025-2048", "2049-2100"])
        queries = ["a", "alpha", "al"] + [f"a{c}" for c in letters] + [f"a{c}{d}" for c in letters[:6] for d in letters]
        answers = ask(self.ws.out, [{"query": q} for q in queries])
        for q, a in zip(queries, answers):
            with self.subTest(q):
                self.assertLessEqual(len(a["files"]), 64)
                self.assertLessEqual(sum((self.ws.out / f).stat().st_size for f in a["files"]
                                         if (self.ws.out / f).is_file()), 300 * 1024)
                self.assertIn(a.get("error"), (None, "too-broad"))
        self.assertEqual(answers[1]["docs"], sorted((n for n in range(2, 2101, 2) if n not in (1030, 2060)),
                                                    reverse=True))
        self.assertIn(5, answers[queries.index("aa")]["docs"] + [5] * ("broad" in answers[queries.index("aa")]))


def folder_of(out, n):
    """The month folder that holds mail n's page."""
    return next(p for p in Path(out).glob(f"*/{n - 1:06d}.html")
                if re.fullmatch(r"\d{4}-[A-Za-z]+", p.parent.name)).parent.name


class HostileQueries(WorkspaceTest):
    def test_defined_answers_and_no_file_outside_the_site(self):
        use_theme(self.ws.templates)
        for n in range(1, 6):
            self.ws.add_mail(n, mail(n, f"subject {n}", words_for(n)))
        self.assertEqual(self.ws.archiver().returncode, 0)
        long_words = " ".join(f"w{i}" for i in range(3000))[:10000]
        queries = [
            ("!!! ... ??? --- ***", "empty"),
            ("(a|b)* [^x] .+? \\d{3} $^", None),
            ("<script>alert(1)</script> \"><img src=x onerror=alert(1)>", None),
            ("../../../etc/passwd", None),
            ("from: subject: from:\"\"", "empty"),
            ("alpha " * 2000, None),
            (long_words, "too-many"),
            ("x" * 10000, None),
            ("\u0000\ud800\uffff \u0301", "empty"),
            ('unbalanced "quote', None),
            ('"', "empty"),
            ('"""', "empty"),
            ("<word4@example.org", None),
            ("id:", None),
            ('id:<"/../\u00e9@x>', None),
            ('"' + "alpha beta " * 40, "too-many"),
        ]
        answers = ask(self.ws.out, [{"query": q} for q, _ in queries])
        for (q, error), a in zip(queries, answers):
            self.assertEqual(a.get("error"), error, q[:40])
            self.assertTrue(all(f.startswith("search/") and ".." not in f for f in a["files"]), a["files"])
            self.assertLessEqual(len(a["files"]), 40, q[:40])
        self.assertEqual(set(answers[5]["docs"]), found(self.ws.out, ["alpha"])[0])
        self.assertEqual(answers[2]["docs"], [])


class HugeMails(WorkspaceTest):
    def test_a_word_of_a_megabyte_and_a_patch_of_100000_lines(self):
        """Neither costs the index more than its bounds: the huge word is
        left out, the patch is searched to its first megabyte."""
        use_theme(self.ws.templates)
        self.ws.add_mail(1, mail(1, "one word", "x" * (1 << 20) + " tail"))
        patch = "".join(f"+\tline_{i} = value_{i};\n" for i in range(100000)).encode()
        self.ws.add_mail(2, multipart(2, "a long patch", [("text/x-patch", "long.patch", patch)]))
        p = self.ws.archiver()
        self.assertEqual(p.returncode, 0, p.stderr)
        answers = ask(self.ws.out, [{"query": q} for q in ["tail", "x" * 100, "x" * 101, "line_10",
                                                           "value_15000", "value_99999", "line"]])
        self.assertEqual([a["docs"] for a in answers], [[1], [], [], [2], [2], [], [2]])
        self.assertLess(sum(f.stat().st_size for f in (self.ws.out / "search").rglob("*") if f.is_file()),
                        8 << 20)


class PagesAndThemes(WorkspaceTest):
    def test_theme_without_search_page_writes_no_index(self):
        for t in THEME.glob("*.tpl"):
            if t.name != "search.tpl":
                shutil.copyfile(t, self.ws.templates / t.name)
        self.ws.add_mail(1, mail(1, "hello", "text"))
        self.assertEqual(self.ws.archiver().returncode, 0)
        self.assertFalse((self.ws.out / "search").exists())
        self.assertFalse((self.ws.out / "search.html").exists())

    def test_search_template_that_is_no_file_stops_the_run_before_any_page(self):
        use_theme(self.ws.templates)
        (self.ws.templates / "search.tpl").unlink()
        os.mkfifo(self.ws.templates / "search.tpl")
        self.ws.add_mail(1, mail(1, "hello", "text"))
        p = self.ws.archiver()
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"Impossible to open template 'search.tpl': not a regular file", p.stderr)
        self.assertEqual(list(self.ws.out.glob("**/*.html")), [])

    def test_list_of_only_spam_has_an_empty_index(self):
        use_theme(self.ws.templates)
        self.ws.add_mail(1, mail(1, "buy", "now", extra="X-No-Archive: spam\n"))
        self.assertEqual(self.ws.archiver().returncode, 0)
        self.assertTrue((self.ws.out / "search.html").is_file())
        self.assertEqual([s["mails"] for s in segments(self.ws.out)], [0])
        self.assertEqual(ask(self.ws.out, [{"query": "now"}])[0]["docs"], [])

    def test_search_page_allows_only_its_own_script(self):
        use_theme(self.ws.templates)
        self.ws.add_mail(1, mail(1, "hello", "text"))
        self.assertEqual(self.ws.archiver().returncode, 0)
        page = (self.ws.out / "search.html").read_text()
        csp = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', page).group(1)
        rules = dict(r.strip().split(" ", 1) for r in csp.split(";"))
        self.assertEqual(rules["default-src"], "'none'")
        self.assertEqual(rules["script-src"], "'self'")
        self.assertEqual(re.findall(r"<script\b[^>]*>", page), ['<script src="search/search.js" defer>'])
        self.assertNotIn("on", " ".join(re.findall(r"<[^>]*\son\w+=", page)))
        # The script is the one built in, and a run without changes leaves it.
        script = self.ws.out / "search" / "search.js"
        before = script.stat().st_mtime_ns
        self.assertEqual(self.ws.archiver().returncode, 0)
        self.assertEqual(script.stat().st_mtime_ns, before)
