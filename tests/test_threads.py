"""Thread pages and the links between mails, end to end through the
archiver binary: threads/NNNNNN.html from thread.tpl with every mail of a
thread in thread order, threads/NNNNNN.mbox beside it, the neighbours of
every mail on its page, which files a run writes when mails join threads,
and threads that hostile references would make endless."""

import datetime
import email
import email.utils
import mailbox
import os
import re
import shutil
import sqlite3
import unittest

import linkcheck
from e2e import ARCHIVER, SOURCE_DIR, Workspace, WorkspaceTest, corpus_lists, run, tree_digest
from test_pages import (age_files, as_mbox_message, install_templates, make_mail, mbox_bodies,
                        split_item, value, without_db, written_since)

NAV_KEYS = ["id", "name", "email", "folder", "month", "message_id", "mailinglist", "thread_page"]
NAV_LINKS = ["prev_by_date", "next_by_date", "prev_in_thread", "next_in_thread", "thread_root"]
# A mail page printing its neighbours as "id|folder|name|subject" and linking
# to each, so that the link check follows them.
NAV_MAIL_TPL = ("<html><body>\n<pre class=\"keys\">\n"
                + "".join(f"{k}={{{{{k}}}}}\n" for k in NAV_KEYS)
                + "".join(f"{k}={{{{{k}.id}}}}|{{{{{k}.folder}}}}|{{{{{k}.name}}}}|{{{{{k}.subject}}}}\n"
                          for k in NAV_LINKS)
                + "</pre>\n"
                + "".join(f"{{{{:h=0}}}}{{{{:h=1+{k}-{k}}}}}{{{{#if:h}}}}<a href=\"../{{{{{k}.folder}}}}/"
                          f"{{{{{k}.id}}}}.html\">{k}</a>{{{{/if}}}}\n" for k in NAV_LINKS)
                + "{{:h=0}}{{:h=1+thread_page-thread_page}}{{#if:h}}<a href=\"../{{thread_page}}\">t</a>"
                  "{{/if}}\n</body></html>\n")
# A month's threads: the root wherever it lies, the counts, and the month's
# other mails of the thread.
MONTH_THREADS_TPL = """<html><body>
{{#each:t=threads}}<div>{{t.root.id}}|{{t.root.folder}}|{{t.root.here}}|{{t.root.month}}|{{t.count_month}}|{{t.count_all}}|{{t.thread_page}} <a href="../{{t.root.folder}}/{{t.root.id}}.html">r</a>
{{#each:m=t.mails}}<p>{{m.level}}|{{m.id}}|{{m.folder}}|{{m.subject_changed}}|{{m.name}}|{{m.subject}} <a href="../{{m.folder}}/{{m.id}}.html">m</a></p>
{{/each}}</div>
{{/each}}</body></html>
"""
THREAD_TPL = """<html><body>
id={{id}}
folder={{folder}}
subject={{subject}}
count={{count}}
mbox={{mbox}}
list={{mailinglist}}
<a href="{{mbox}}">mbox</a> <a href="../{{folder}}/{{id}}.html">root</a>
<ol>
{{#each:m=mails}}<li id="{{m.id}}">{{m.level}}|{{m.id}}|{{m.folder}}|{{m.parent}}|{{m.subject_changed}}|{{m.author}}|{{m.subject}} <a href="../{{m.folder}}/{{m.id}}.html">m</a>
<pre>{{m.content}}</pre></li>
{{/each}}</ol>
</body></html>
"""


def install_thread_templates(ws, thread_tpl=True):
    install_templates(ws)
    ws.template("mail.tpl", NAV_MAIL_TPL)
    ws.template("monthly_index.tpl", MONTH_THREADS_TPL)
    if thread_tpl:
        ws.template("thread.tpl", THREAD_TPL)


def read_nav(path):
    text = path.read_text()
    keys = {k: value(v) for k, v in re.findall(r"^(\w+)=(.*)$", text.split("</pre>")[0], re.M)}
    for k in NAV_LINKS:
        keys[k] = None if keys[k] is None else split_item(keys[k])[0]
    return keys


def read_thread(path):
    """(top-level keys, [(level, id, folder, parent, changed, author,
    subject, content)]) of a thread page."""
    text = path.read_bytes().decode("utf-8", "replace")
    keys = {k: value(v) for k, v in re.findall(r"^(\w+)=(.*)$", text.split("<ol>")[0], re.M)}
    entries = [tuple(value(f) for f in e.split("|")) + (value(c),) for e, c in
               re.findall(r'<li id="\d{6}">(.*?) <a [^\n]*\n<pre>(.*?)</pre></li>', text, re.S)]
    return keys, entries


def read_month_threads(path):
    """[(root fields, [mail fields])] of a month's threaded index."""
    text = path.read_text()
    return [(split_item(root), [split_item(m) for m in re.findall(r"<p>(.*?) <a ", mails)])
            for root, mails in re.findall(r"<div>(.*?) <a [^\n]*\n(.*?)</div>", text, re.S)]


def conversations(list_dir, numbers):
    """The mails `numbers` of the list directory grouped as their heads join
    them: through the ids of Message-ID, References and the first of
    In-Reply-To that they share."""
    group = {n: n for n in numbers}

    def find(n):
        while group[n] != n:
            group[n] = group[group[n]]
            n = group[n]
        return n
    holder = {}
    for n in sorted(numbers):
        head = email.message_from_bytes((list_dir / "archive" / str(n)).read_bytes())
        ids = re.findall(r"<([^<>\s]+)>", " ".join(
            str(head.get(h, "")) for h in ("Message-ID", "References")))
        ids += re.findall(r"<([^<>\s]+)>", str(head.get("In-Reply-To", "")))[:1]
        for i in ids:
            if i in holder:
                group[find(n)] = find(holder[i])
            else:
                holder[i] = n
    out = {}
    for n in numbers:
        out.setdefault(find(n), []).append(n)
    return list(out.values())


def order_of(path):
    return [(e[0], e[1]) for e in read_thread(path)[1]]


def whole_order_of(threads, stem):
    """The order of a thread over all of its pages: NNNNNN.html, then
    NNNNNN-2.html and on while there are."""
    order, part = order_of(threads / f"{stem}.html"), 2
    while (threads / f"{stem}-{part}.html").exists():
        order += order_of(threads / f"{stem}-{part}.html")
        part += 1
    return order


class ThreadsOverMonths(unittest.TestCase):
    """One discussion over March, April and May, beside a thread of one
    mail; then a reply to its middle, then -r."""

    MAILS = {
        1: make_mail("r1", "Fri, 10 Mar 2023 10:00:00 +0000", "Plan", body="The plan.\n"),
        2: make_mail("r2", "Mon, 20 Mar 2023 10:00:00 +0000", "Re: Plan", "Bob <bob@example.org>",
                     ["In-Reply-To: <r1>"], "Agreed.\nFrom now on.\n"),
        3: make_mail("x1", "Sat, 25 Mar 2023 10:00:00 +0000", "Other", body="Unrelated.\n"),
        4: make_mail("r3", "Wed, 05 Apr 2023 10:00:00 +0000", "RE: Plan", "Carol <carol@example.org>",
                     ["References: <r1> <r2>"], "Me too.\n"),
        5: make_mail("r4", "Thu, 06 Apr 2023 10:00:00 +0000", "Re: Plan - new idea",
                     "Dave <dave@example.org>", ["In-Reply-To: <r1>"], "An idea.\n"),
        6: make_mail("r5", "Tue, 02 May 2023 10:00:00 +0000", "Re: [test] Re: Plan - new idea",
                     headers=["In-Reply-To: <r4>"], body="Yes.\n"),
    }
    REPLY = make_mail("r6", "Fri, 07 Apr 2023 10:00:00 +0000", "Re: Plan", "Erin <erin@example.org>",
                      ["In-Reply-To: <r3>"], "Late reply.\n")

    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        install_thread_templates(self.ws)
        self.ws.write("list/control/listaddress", "test@example.org\n")
        for n, m in self.MAILS.items():
            self.ws.add_mail(n, m)
        self.mbox = self.ws.root / "list.mbox"

    def archive(self, *args, out=None):
        cmd = [ARCHIVER, *args, "-m", self.ws.list, "-t", self.ws.templates, "-A", out or self.ws.out,
               "-M", self.mbox]
        p = run(cmd, env={**os.environ, "TZ": "UTC"})
        self.assertEqual((p.returncode, p.stderr), (0, b""))

    def raw(self, n):
        return (self.ws.list / "archive" / str(n)).read_bytes()

    def test_thread_pages_and_neighbours(self):
        out = self.ws.out
        self.archive()
        self.assertEqual(sorted(p.name for p in (out / "threads").iterdir()),
                         ["000000.html", "000000.mbox", "000002.html", "000002.mbox"])
        keys, entries = read_thread(out / "threads/000000.html")
        self.assertEqual(keys, {"id": "000000", "folder": "2023-March", "subject": "Plan",
                                "count": "5", "mbox": "000000.mbox", "list": "test@example.org"})
        self.assertEqual(entries, [
            ("0", "000000", "2023-March", None, "true", "Alice ", "Plan", "The plan.\n"),
            ("1", "000001", "2023-March", "000000", "false", "Bob ", "Re: Plan",
             "Agreed.\nFrom now on.\n"),
            ("2", "000003", "2023-April", "000001", "false", "Carol ", "RE: Plan", "Me too.\n"),
            ("1", "000004", "2023-April", "000000", "true", "Dave ", "Re: Plan - new idea",
             "An idea.\n"),
            ("2", "000005", "2023-May", "000004", "false", "Alice ",
             "Re: [test] Re: Plan - new idea", "Yes.\n"),
        ])
        self.assertEqual(order_of(out / "threads/000002.html"), [("0", "000002")])
        # The thread's mbox gives back its mails, in thread order, unquoted.
        self.assertEqual(mbox_bodies(out / "threads/000000.mbox"),
                         [as_mbox_message(self.raw(n)) for n in (1, 2, 4, 5, 6)])
        self.assertIn(b"\n>From now on.\n", (out / "threads/000000.mbox").read_bytes())

        self.assertEqual(read_nav(out / "2023-April/000003.html"), {
            "id": "000003", "name": "Carol ", "email": "carol_at_example.org", "folder": "2023-April", "month": "April 2023", "message_id": "r3",
            "mailinglist": "test@example.org", "thread_page": "threads/000000.html",
            "prev_by_date": "000002", "next_by_date": "000004",
            "prev_in_thread": "000001", "next_in_thread": "000004", "thread_root": "000000"})
        # Each month lists its mails of the thread under the thread's root,
        # which later months show as from March; a reply's level counts the
        # mails listed, and only a new topic counts as a new subject.
        root = ("000000", "2023-March")
        self.assertEqual(read_month_threads(out / "2023-March/index.html"), [
            (root + ("true", "March 2023", "2", "5", "threads/000000.html"),
             [("1", "000001", "2023-March", "false", "Bob ", "Re: Plan")]),
            (("000002", "2023-March", "true", "March 2023", "1", "1", "threads/000002.html"), [])])
        self.assertEqual(read_month_threads(out / "2023-April/index.html"), [
            (root + ("false", "March 2023", "2", "5", "threads/000000.html"),
             [("1", "000003", "2023-April", "false", "Carol ", "RE: Plan"),
              ("1", "000004", "2023-April", "true", "Dave ", "Re: Plan - new idea")])])
        self.assertEqual(read_month_threads(out / "2023-May/index.html"), [
            (root + ("false", "March 2023", "1", "5", "threads/000000.html"),
             [("1", "000005", "2023-May", "false", "Alice ", "Re: [test] Re: Plan - new idea")])])
        first = read_nav(out / "2023-March/000000.html")
        self.assertEqual((first["prev_by_date"], first["prev_in_thread"], first["thread_root"]),
                         (None, None, "000000"))
        last = read_nav(out / "2023-May/000005.html")
        self.assertEqual((last["next_by_date"], last["next_in_thread"]), (None, None))
        self.assertEqual(linkcheck.check_site(out)[1], [])

        # A reply to the middle of the thread rewrites its thread page and
        # mbox, the page of every mail of the thread (each shows the
        # thread's tree), the page next to it by date (mail 6), the months
        # of the run, the threaded index of March (the thread's size shows
        # there) and the main index; nothing else.
        self.ws.add_mail(7, self.REPLY)
        before = age_files(out)
        self.archive()
        self.assertEqual(written_since(out, before), [
            "2023-April/000003.html", "2023-April/000004.html", "2023-April/000006.html",
            "2023-April/000006.txt", "2023-April/author.html", "2023-April/date.html",
            "2023-April/index.html", "2023-April/subject.html", "2023-March/000000.html",
            "2023-March/000001.html", "2023-March/index.html",
            "2023-March/subject.html", "2023-May/000005.html",
            "2023-May/author.html", "2023-May/date.html", "2023-May/index.html",
            "2023-May/subject.html", "index.html", "threads/000000.html", "threads/000000.mbox"])
        self.assertEqual(order_of(out / "threads/000000.html"), [
            ("0", "000000"), ("1", "000001"), ("2", "000003"), ("3", "000006"), ("1", "000004"),
            ("2", "000005")])
        self.assertEqual(mbox_bodies(out / "threads/000000.mbox"),
                         [as_mbox_message(self.raw(n)) for n in (1, 2, 4, 7, 5, 6)])
        nav = read_nav(out / "2023-April/000004.html")
        self.assertEqual((nav["next_by_date"], nav["prev_in_thread"]), ("000006", "000006"))
        self.assertEqual([(t[0][0], t[0][5]) for t in read_month_threads(out / "2023-March/index.html")],
                         [("000000", "6"), ("000002", "1")])
        self.assertEqual([m[:2] for m in read_month_threads(out / "2023-April/index.html")[0][1]],
                         [("1", "000003"), ("2", "000006"), ("1", "000004")])
        self.assertEqual(read_nav(out / "2023-May/000005.html")["prev_by_date"], "000006")
        self.assertEqual(linkcheck.check_site(out)[1], [])

        # -r writes every page and thread again, as a fresh run would.
        before = age_files(out)
        self.archive("-r")
        written = written_since(out, before)
        self.assertIn("threads/000000.html", written)
        self.assertIn("threads/000002.mbox", written)
        fresh = self.ws.root / "fresh"
        self.archive(out=fresh)
        self.assertEqual(without_db(tree_digest(out)), without_db(tree_digest(fresh)))

    def test_without_thread_template(self):
        (self.ws.templates / "thread.tpl").unlink()
        self.archive()
        self.assertFalse((self.ws.out / "threads").exists())
        nav = read_nav(self.ws.out / "2023-April/000003.html")
        self.assertEqual((nav["thread_page"], nav["thread_root"], nav["next_in_thread"]),
                         (None, "000000", "000004"))
        self.assertEqual(linkcheck.check_site(self.ws.out)[1], [])


class HugeThreads(WorkspaceTest):
    """A thread of more than 1,000 mails is cut into pages of 1,000 in
    thread order, its mbox whole; a run rewrites the pages from the first
    place its mails change."""

    PART_TPL = THREAD_TPL.replace("count={{count}}\n", "count={{count}}\npart={{part}}\n"
                                  "part_first={{part_first}}\npart_last={{part_last}}\n"
                                  "prev_part={{prev_part}}\nnext_part={{next_part}}\n"
                                  "{{:h=0}}{{:h=1+prev_part-prev_part}}{{#if:h}}<a href=\"{{prev_part}}\">p</a>{{/if}}\n"
                                  "{{:h=0}}{{:h=1+next_part-next_part}}{{#if:h}}<a href=\"{{next_part}}\">n</a>{{/if}}\n")

    @staticmethod
    def reply(n, parent, minute):
        when = email.utils.format_datetime(
            datetime.datetime(2023, 3, 5, tzinfo=datetime.timezone.utc) + datetime.timedelta(minutes=minute))
        return make_mail(f"m{n}", when, "Re: Big", headers=[f"In-Reply-To: <m{parent}>"],
                         body=f"Reply {n}.\n")

    def test_pages_of_a_thousand_and_what_a_run_rewrites(self):
        install_thread_templates(self.ws)
        self.ws.template("thread.tpl", self.PART_TPL)
        self.ws.add_mail(1, make_mail("m1", "Sun, 05 Mar 2023 00:00:00 +0000", "Big"))
        for n in range(2, 2051):  # every reply to the first, in date order
            self.ws.add_mail(n, self.reply(n, 1, n))
        out = self.ws.out
        self.archive()
        threads = out / "threads"
        self.assertEqual(sorted(p.name for p in threads.iterdir()),
                         ["000000-2.html", "000000-3.html", "000000.html", "000000.mbox"])
        pages = {}
        for name, first, last, prev, nxt, count in [
                ("000000.html", 1, 1000, None, "000000-2.html", None),
                ("000000-2.html", 1001, 2000, "000000.html", "000000-3.html", None),
                ("000000-3.html", 2001, 2050, "000000-2.html", None, "2050")]:
            keys, entries = read_thread(threads / name)
            self.assertEqual((keys["id"], keys["part_first"], keys["part_last"], keys["prev_part"],
                              keys["next_part"], keys["count"], keys["mbox"]),
                             ("000000", str(first), str(last), prev, nxt, count, "000000.mbox"))
            self.assertEqual([e[1] for e in entries], [f"{i - 1:06d}" for i in range(first, last + 1)])
            pages[name] = keys["part"]
        self.assertEqual(list(pages.values()), ["1", "2", "3"])
        self.assertEqual(len(mbox_bodies(threads / "000000.mbox")), 2050)
        # Each mail page leads to the page of the thread that holds it.
        for n, page in [(1, "000000.html"), (1000, "000000.html"), (1001, "000000-2.html"),
                        (2050, "000000-3.html")]:
            self.assertEqual(read_nav(out / f"2023-March/{n - 1:06d}.html")["thread_page"],
                             f"threads/{page}", n)
        self.assertEqual(linkcheck.check_site(out)[1], [])

        # A reply at the end of the thread's order: its last page (which
        # gains a mail) and the mbox.
        self.ws.add_mail(2051, self.reply(2051, 1, 2051))
        before = age_files(out)
        self.archive()
        self.assertEqual([p for p in written_since(out, before) if p.startswith("threads/")],
                         ["threads/000000-3.html", "threads/000000.mbox"])
        # A reply to the second mail goes right after it: every page shifts.
        self.ws.add_mail(2052, self.reply(2052, 2, 2052))
        before = age_files(out)
        self.archive()
        self.assertEqual([p for p in written_since(out, before) if p.startswith("threads/")],
                         ["threads/000000-2.html", "threads/000000-3.html", "threads/000000.html",
                          "threads/000000.mbox"])
        self.assertEqual([e[1] for e in read_thread(threads / "000000.html")[1]][:4],
                         ["000000", "000001", "002051", "000002"])
        self.assertEqual(linkcheck.check_site(out)[1], [])
        fresh = self.ws.root / "fresh"
        self.archive(out=fresh)
        self.assertEqual(without_db(tree_digest(out)), without_db(tree_digest(fresh)))

        # -r removes the files named as thread files of no thread there is
        # (a page past the thread's last, another root, a number spelt
        # otherwise) and keeps the thread's own and every other name.
        pages = sorted(p.name for p in threads.iterdir())
        stale = ["000000-4.html", "000000-1.html", "000000-03.html", "0000000.html", "000001.html",
                 "000001.mbox", "000001-2.html", "99999999999999999999999.html"]
        others = ["notes.txt", "000000.txt", "x-2.html", "000000-2.htm", "000000-2-2.html"]
        for name in stale + others:
            (threads / name).write_text("planted\n")
        self.archive("-r")
        self.assertEqual(sorted(p.name for p in threads.iterdir()), sorted(pages + others))
        planted = {f"threads/{n}" for n in others}
        self.assertEqual({k: v for k, v in without_db(tree_digest(out)).items() if k not in planted},
                         without_db(tree_digest(fresh)))

    def archive(self, *options, out=None):
        p = run([ARCHIVER, *options, "-m", self.ws.list, "-t", self.ws.templates, "-A",
                 out or self.ws.out], env={**os.environ, "TZ": "UTC"})
        self.assertEqual((p.returncode, p.stderr), (0, b""))


class LateParents(WorkspaceTest):
    """Replies that arrive before the mail they answer start threads of
    their own; when that mail comes, they join its thread."""

    def test_threads_merge(self):
        ws, out = self.ws, self.ws.out
        install_thread_templates(ws)
        ws.add_mail(1, make_mail("b", "Tue, 02 May 2023 10:00:00 +0000", "Re: Start", headers=[
            "In-Reply-To: <a>"]))
        ws.add_mail(2, make_mail("c", "Wed, 03 May 2023 10:00:00 +0000", "Re: Start", headers=[
            "In-Reply-To: <b>"]))
        ws.add_mail(3, make_mail("z", "Thu, 04 May 2023 10:00:00 +0000", "Elsewhere"))
        env = {**os.environ, "TZ": "UTC"}
        self.assertEqual(ws.archiver(env=env).returncode, 0)
        self.assertEqual(order_of(out / "threads/000000.html"), [("0", "000000"), ("1", "000001")])

        ws.add_mail(4, make_mail("a", "Mon, 01 May 2023 10:00:00 +0000", "Start"))
        before = age_files(out)
        p = ws.archiver(env=env)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        # The thread keeps its page (named after its lowest number), now
        # headed by the mail that arrived last.
        self.assertEqual(sorted(p.name for p in (out / "threads").iterdir()),
                         ["000000.html", "000000.mbox", "000002.html", "000002.mbox"])
        self.assertEqual(order_of(out / "threads/000000.html"),
                         [("0", "000003"), ("1", "000000"), ("2", "000001")])
        # Both older mails have a new first mail in their thread; the first
        # has a new neighbour by date as well. The mail of the other thread
        # keeps its page, and so does its thread page.
        written = written_since(out, before)
        self.assertIn("2023-May/000000.html", written)
        self.assertIn("2023-May/000001.html", written)
        self.assertIn("threads/000000.html", written)
        self.assertNotIn("2023-May/000002.html", written)
        self.assertNotIn("threads/000002.html", written)
        self.assertEqual(read_nav(out / "2023-May/000001.html")["thread_page"], "threads/000000.html")
        self.assertEqual(read_nav(out / "2023-May/000001.html")["thread_root"], "000003")
        self.assertEqual(read_nav(out / "2023-May/000000.html")["prev_in_thread"], "000003")
        self.assertEqual(linkcheck.check_site(out)[1], [])


# A thread page printing each mail's number, depth and the placeholder it
# opens.
TREE_THREAD_TPL = ("<html><body>\n{{#each:m=mails}}<p>{{m.id}}|{{m.depth}}|{{m.missing}} "
                   "<a href=\"../{{m.folder}}/{{m.id}}.html\">m</a></p>\n{{/each}}</body></html>\n")


def thread_tree(path):
    """[(id, depth, missing id or None)] of a page from TREE_THREAD_TPL."""
    return [tuple(value(f) for f in line.split("|"))
            for line in re.findall(r"<p>(.*?) <a ", path.read_text())]


class MissingMails(unittest.TestCase):
    """Mails whose parents never reached the list: a reply under its
    grandparent, two replies under one placeholder; then the missing mail
    arrives. tests/fixtures/version4.db was made by the version-4 archiver
    over MAILS (threads then followed the parent id alone)."""

    MAILS = {
        1: make_mail("g", "Mon, 01 May 2023 10:00:00 +0000", "Plan"),
        2: make_mail("x", "Tue, 02 May 2023 09:00:00 +0000", "Other"),
        3: make_mail("c", "Wed, 03 May 2023 10:00:00 +0000", "Re: Plan",
                     headers=["References: <g> <p>", "In-Reply-To: <p>"]),
        4: make_mail("r1", "Thu, 04 May 2023 10:00:00 +0000", "Re: Lost",
                     headers=["References: <m>", "In-Reply-To: <m>"]),
        5: make_mail("r2", "Fri, 05 May 2023 10:00:00 +0000", "Re: Lost", headers=["In-Reply-To: <m>"]),
    }
    LATE = make_mail("m", "Tue, 02 May 2023 12:00:00 +0000", "Lost")

    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
        install_thread_templates(self.ws)
        self.ws.template("thread.tpl", TREE_THREAD_TPL)
        self.ws.write("list/control/listaddress", "test@example.org\n")
        for n, m in self.MAILS.items():
            self.ws.add_mail(n, m)

    def archive(self, *args, out=None):
        p = run([ARCHIVER, *args, "-m", self.ws.list, "-t", self.ws.templates, "-A",
                 out or self.ws.out], env={**os.environ, "TZ": "UTC"})
        self.assertEqual((p.returncode, p.stderr), (0, b""))

    def fresh(self):
        """The site and database tables of one run over every mail."""
        out = self.ws.root / "fresh"
        self.archive(out=out)
        return out

    def tables(self, out):
        db = sqlite3.connect(out / ".db")
        try:
            return {t: db.execute(f"select * from {t} order by 1").fetchall()
                    for t in ("mails", "mail_chains", "thread_roots", "thread_ids", "summary")}
        finally:
            db.close()

    def test_placeholders_then_the_missing_mail(self):
        out = self.ws.out
        self.archive()
        threads = out / "threads"
        self.assertEqual(sorted(p.name for p in threads.glob("*.html")),
                         ["000000.html", "000001.html", "000003.html"])
        # Under the grandparent that References name, past the missing parent.
        self.assertEqual(thread_tree(threads / "000000.html"),
                         [("000000", "0", None), ("000002", "1", None)])
        # Both replies to the missing mail share one placeholder.
        self.assertEqual(thread_tree(threads / "000003.html"),
                         [("000003", "1", "m"), ("000004", "1", None)])
        self.assertEqual(read_nav(out / "2023-May/000004.html")["thread_page"], "threads/000003.html")
        self.assertEqual(read_nav(out / "2023-May/000004.html")["prev_in_thread"], "000003")

        self.ws.add_mail(6, self.LATE)
        before = age_files(out)
        self.archive()
        self.assertEqual(thread_tree(threads / "000003.html"),
                         [("000005", "0", None), ("000003", "1", None), ("000004", "1", None)])
        # Exactly what changed: the new page, the replies that now have it
        # at their thread's head (and as their parent), its neighbours by
        # date, its thread page and its month's indexes.
        written = written_since(out, before)
        self.assertEqual([w for w in written if w.endswith(".html") and "May/0" in w],
                         ["2023-May/000001.html", "2023-May/000002.html", "2023-May/000003.html",
                          "2023-May/000004.html", "2023-May/000005.html"])
        self.assertEqual([w for w in written if w.startswith("threads/")],
                         ["threads/000003.html", "threads/000003.mbox"])
        self.assertEqual(linkcheck.check_site(out)[1], [])

        # -r gives what one run over every mail gives.
        fresh = self.fresh()
        self.assertEqual(without_db(tree_digest(out)), without_db(tree_digest(fresh)))
        self.assertEqual(self.tables(out), self.tables(fresh))
        self.archive("-r")
        self.assertEqual(without_db(tree_digest(out)), without_db(tree_digest(fresh)))

    def test_a_migrated_version_four_database_equals_a_fresh_run(self):
        self.ws.out.mkdir()
        shutil.copy(SOURCE_DIR / "tests" / "fixtures" / "version4.db", self.ws.out / ".db")
        db = sqlite3.connect(self.ws.out / ".db")
        self.assertEqual(db.execute("PRAGMA user_version").fetchone(), (4,))
        self.assertEqual(db.execute("select idx, root from thread_roots order by idx").fetchall(),
                         [(1, 1), (2, 2), (3, 3), (4, 4), (5, 5)])
        db.close()
        # Threads made afresh by the run: its pages are all written.
        self.archive()
        fresh = self.fresh()
        self.assertEqual(self.tables(self.ws.out), self.tables(fresh))
        self.assertEqual(without_db(tree_digest(self.ws.out)), without_db(tree_digest(fresh)))


class HostileThreads(WorkspaceTest):
    """References that loop, point nowhere or nest deeper than any stack:
    every mail still lands on exactly one thread page."""

    def run_list(self):
        p = self.ws.archiver(env={**os.environ, "TZ": "UTC"})
        self.assertEqual((p.returncode, p.stderr), (0, b""))

    def test_cycles_self_parents_and_dangling_replies(self):
        install_thread_templates(self.ws)
        mails = [("a", "b"), ("b", "a"), ("s", "s"), ("d", "nowhere"), ("e", "a"), ("f", "d")]
        for i, (msgid, ref) in enumerate(mails, start=1):
            self.ws.add_mail(i, make_mail(msgid, f"Mon, 06 Mar 2023 10:00:{i:02d} +0000", msgid,
                                          headers=[f"In-Reply-To: <{ref}>"]))
        self.run_list()
        threads = self.ws.out / "threads"
        self.assertEqual(sorted(p.name for p in threads.glob("*.html")),
                         ["000000.html", "000002.html", "000003.html"])
        self.assertEqual(order_of(threads / "000000.html"),
                         [("0", "000000"), ("1", "000001"), ("1", "000004")])
        self.assertEqual(order_of(threads / "000002.html"), [("0", "000002")])
        self.assertEqual(order_of(threads / "000003.html"), [("0", "000003"), ("1", "000005")])
        # The mail answering itself leads nowhere but to itself.
        nav = read_nav(self.ws.out / "2023-March/000002.html")
        self.assertEqual((nav["prev_in_thread"], nav["next_in_thread"], nav["thread_root"]),
                         (None, None, "000002"))
        self.assertEqual(linkcheck.check_site(self.ws.out)[1], [])

    def test_deep_chain_and_wide_thread(self):
        # A chain 10,000 deep and 20,000 replies to one mail.
        install_thread_templates(self.ws)
        chain, wide = 10_000, 20_000
        archive = self.ws.list / "archive"
        n = 0
        for i in range(chain):
            n += 1
            ref = f"In-Reply-To: <c{i - 1}>\n" if i else ""
            (archive / str(n)).write_text(f"Message-ID: <c{i}>\nDate: Mon, 06 Mar 2023 10:00:00 +0000\n"
                                          f"{ref}Subject: chain\n\nc\n")
        n += 1
        (archive / str(n)).write_text("Message-ID: <w>\nDate: Tue, 07 Mar 2023 10:00:00 +0000\n"
                                      "Subject: wide\n\nw\n")
        wide_root = n
        for i in range(wide):
            n += 1
            (archive / str(n)).write_text(f"Message-ID: <w{i}>\nDate: Wed, 08 Mar 2023 10:00:00 +0000"
                                          f"\nIn-Reply-To: <w>\nSubject: Re: wide\n\nr\n")
        self.ws.write("list/index", f"{n}\n")
        self.run_list()
        threads = self.ws.out / "threads"
        chain_order = whole_order_of(threads, "000000")
        self.assertEqual(chain_order, [(str(i), f"{i:06d}") for i in range(chain)])
        wide_order = whole_order_of(threads, f"{wide_root - 1:06d}")
        self.assertEqual(len(wide_order), wide + 1)
        self.assertEqual({level for level, _ in wide_order[1:]}, {"1"})
        # Pages of 1,000: 10 of the chain, 21 of the wide thread.
        self.assertEqual(sorted(p.name for p in threads.glob("*.html")), sorted(
            ["000000.html"] + [f"000000-{k}.html" for k in range(2, 11)]
            + [f"{wide_root - 1:06d}.html"] + [f"{wide_root - 1:06d}-{k}.html" for k in range(2, 22)]))
        deepest = read_nav(self.ws.out / "2023-March" / f"{chain - 1:06d}.html")
        self.assertEqual((deepest["prev_in_thread"], deepest["thread_root"]),
                         (f"{chain - 2:06d}", "000000"))


class ListRewrittenSenders(WorkspaceTest):
    """A list that sends mails as "Name via List <list@...>" with the author
    in Reply-To or X-Original-From: pages and indexes show the author, the
    copies keep the mail as sent, and a database made before the senders
    were kept gets them on its next run."""

    MAILS = {
        1: make_mail("v1", "Mon, 01 May 2023 10:00:00 +0000", "Hello", "Jane Doe via Dev <dev@lists.example.org>",
                     ["Reply-To: Jane Doe <jane@example.com>"]),
        2: make_mail("v2", "Tue, 02 May 2023 10:00:00 +0000", "Re: Hello",
                     '"Bob via Dev" <DEV@lists.example.org>',
                     ["X-Original-From: bob@example.net", "Reply-To: dev@lists.example.org",
                      "In-Reply-To: <v1>"]),
        3: make_mail("v3", "Wed, 03 May 2023 10:00:00 +0000", "Digest", "Dev <dev@lists.example.org>",
                     ["Reply-To: a@example.com, b@example.com"]),
    }
    SHOWN = [("000000", "Jane Doe ", "jane_at_example.com"), ("000001", "Bob", "bob_at_example.net"),
             ("000002", "Dev ", "dev_at_lists.example.org")]

    def shown(self):
        return [(stem, *(read_nav(self.ws.out / "2023-May" / f"{stem}.html")[k]
                         for k in ("name", "email"))) for stem, _, _ in self.SHOWN]

    def test_newest_mails_feed_and_search_show_the_author(self):
        # The main index's newest mails, the feed and the search data name
        # the author too, not "Name via List".
        ws = self.ws
        shutil.copytree(SOURCE_DIR / "templates", ws.templates, dirs_exist_ok=True)
        ws.write("list/control/listaddress", "dev@lists.example.org\n")
        for n, m in self.MAILS.items():
            ws.add_mail(n, m)
        p = ws.archiver(env={**os.environ, "TZ": "UTC"})
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        feed = (ws.out / "atom.xml").read_text()
        self.assertIn("<name>Jane Doe</name>", feed)
        self.assertIn("<name>Bob</name>", feed)
        search_data = "".join(f.read_text() for f in (ws.out / "search" / "meta").rglob("*.json"))
        for text in (feed, (ws.out / "index.html").read_text(), search_data):
            self.assertNotIn("via Dev", text)

    def test_pages_show_the_author(self):
        ws = self.ws
        install_thread_templates(ws)
        ws.write("list/control/listaddress", "dev@lists.example.org\n")
        for n, m in self.MAILS.items():
            ws.add_mail(n, m)
        env = {**os.environ, "TZ": "UTC"}
        p = ws.archiver(env=env)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(self.shown(), self.SHOWN)
        by_author = (ws.out / "2023-May/author.html").read_text()
        self.assertLess(by_author.index("Bob"), by_author.index("Jane Doe"))
        self.assertIn("|Bob|", (ws.out / "threads/000000.html").read_text())
        self.assertTrue((ws.out / "2023-May/000000.txt").read_bytes().endswith(
            (ws.list / "archive/1").read_bytes()))
        db = sqlite3.connect(ws.out / ".db")
        self.assertEqual(db.execute("select name, email from mails where idx = 1").fetchone(),
                         ("Jane Doe via Dev ", "dev@lists.example.org"))

        # A database of the layout before (version 2): the next run finds
        # every sender. (test_run_integrity takes a real version-1 file
        # through both steps.)
        db.executescript("drop view shown_mails; drop table mail_senders; drop table thread_roots; "
                         "drop index srch_date_idx; PRAGMA user_version = 2;")
        db.close()
        fresh = tree_digest(ws.out)
        p = ws.archiver("-r", env=env)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(self.shown(), self.SHOWN)
        self.assertEqual(without_db(tree_digest(ws.out)), without_db(fresh))


class Corpora(unittest.TestCase):
    """Every real list: each mail on exactly one thread page, every link
    resolving, each thread's mbox giving back the thread's archived mails."""

    def test_corpus_threads(self):
        for list_dir in corpus_lists():
            with self.subTest(list_dir.name):
                self.check_list(list_dir)

    def check_list(self, list_dir):
        ws = Workspace()
        self.addCleanup(ws.cleanup)
        install_thread_templates(ws)
        p = run([ARCHIVER, "-m", list_dir, "-t", ws.templates, "-A", ws.out],
                env={**os.environ, "TZ": "UTC"})
        self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
        db = sqlite3.connect(ws.out / ".db")
        db.text_factory = bytes  # addresses are stored as found, not always UTF-8
        rows = {idx: (spam, email_) for idx, spam, email_ in
                db.execute("select idx, spam, email from mails")}
        db.close()
        seen = {}
        for page in sorted((ws.out / "threads").glob("*.html")):
            entries = read_thread(page)[1]
            # A thread page is named after its lowest number.
            self.assertEqual(min(e[1] for e in entries), page.stem)
            for e in entries:
                seen.setdefault(int(e[1]) + 1, []).append(page.name)
            archived = [int(e[1]) + 1 for e in entries
                        if not rows[int(e[1]) + 1][0] and rows[int(e[1]) + 1][1] != b"deleted"]
            expected = [as_mbox_message((list_dir / "archive" / str(n)).read_bytes())
                        for n in archived]
            self.assertEqual(mbox_bodies(page.with_suffix(".mbox")), expected, page.name)
        self.assertEqual(sorted(seen), sorted(rows))
        self.assertEqual([n for n, pages in seen.items() if len(pages) != 1], [])
        # No conversation (mails joined through the ids their heads hold
        # and name) is spread over more than one thread page.
        for conversation in conversations(list_dir, rows):
            self.assertEqual(len({seen[n][0] for n in conversation}), 1, conversation)
        checked, broken = linkcheck.check_site(ws.out)
        self.assertGreater(checked, len(rows))
        self.assertEqual(broken, [])


if __name__ == "__main__":
    unittest.main()
