#!/usr/bin/env python3
"""Rebuilds the seed corpora under fuzz/corpus/<target>/ from the string
literals of the unit tests, a chosen handful of real mails from the shared
corpora beside the project (when present), the default theme, and a few
hand-made hostile inputs. Each seed file is named after the SHA-1 of its
bytes, so running this again only adds what changed.

Usage: fuzz/make_seeds.py   (from anywhere; paths are found from this file)
"""

import hashlib
import json
import re
import sys
from pathlib import Path

FUZZ = Path(__file__).resolve().parent
SOURCE = FUZZ.parent
CORPUS = SOURCE.parent / "shared" / "corpus"
OUT = FUZZ / "corpus"

MAX_MAIL = 12000  # bytes; larger mails add little but slow every run


def cxx_literals(path):
    """The string literals of a C++ file, in order: plain ones with their
    escapes undone, raw R"(...)" ones as written. Adjacent literals are not
    joined (the tests hardly use that)."""
    text = path.read_text(encoding="utf-8", errors="surrogateescape")
    out = []
    i = 0
    escapes = {"n": "\n", "t": "\t", "r": "\r", "0": "\0", '"': '"', "\\": "\\", "'": "'",
               "v": "\v", "f": "\f", "a": "\a", "b": "\b"}
    while i < len(text):
        if text.startswith("//", i):
            i = text.find("\n", i)
            if i < 0:
                break
            continue
        if text.startswith('R"(', i):
            end = text.find(')"', i + 3)
            out.append(text[i + 3:end])
            i = end + 2
            continue
        if text[i] == "'" and i + 2 < len(text):
            # a character literal: skip it, quotes included
            j = text.find("'", i + 2 if text[i + 1] == "\\" else i + 1)
            i = j + 1
            continue
        if text[i] == '"':
            j = i + 1
            buf = []
            while j < len(text) and text[j] != '"':
                if text[j] == "\\":
                    c = text[j + 1]
                    if c == "x":
                        m = re.match(r"[0-9a-fA-F]+", text[j + 2:])
                        buf.append(chr(int(m.group(0), 16)))
                        j += 2 + len(m.group(0))
                        continue
                    buf.append(escapes.get(c, c))
                    j += 2
                    continue
                buf.append(text[j])
                j += 1
            out.append("".join(buf))
            i = j + 1
            continue
        i += 1
    return out


def to_bytes(s):
    # \xNN escapes above 0x7f stand for single bytes.
    return s.encode("latin-1") if all(ord(c) < 256 for c in s) else s.encode("utf-8", "surrogateescape")


def write_seeds(target, seeds):
    d = OUT / target
    d.mkdir(parents=True, exist_ok=True)
    names = set()
    for data in seeds:
        name = hashlib.sha1(data).hexdigest()
        if name in names:
            continue
        names.add(name)
        (d / name).write_bytes(data)
    total = sum((d / n).stat().st_size for n in names)
    print(f"{target}: {len(names)} seeds, {total} bytes")


# --- mails ----------------------------------------------------------------

def corpus_mails():
    """A handful of real mails: for every feature below, the two smallest
    mails that show it, from every corpus list."""
    if not CORPUS.is_dir():
        print(f"no corpora at {CORPUS}: real mails left out", file=sys.stderr)
        return []
    features = [rb"(?i)multipart/mixed", rb"(?i)multipart/signed", rb"(?i)multipart/alternative",
                rb"(?i)multipart/report", rb"(?i)message/rfc822", rb"(?i)base64",
                rb"(?i)quoted-printable", rb"=\?[^?]+\?[bB]\?", rb"=\?[^?]+\?[qQ]\?",
                rb"(?i)charset=\"?gb2312", rb"(?i)charset=\"?big5", rb"(?i)charset=\"?koi8-r",
                rb"(?i)charset=\"?iso-8859-15", rb"(?i)charset=\"?windows-1252",
                rb"(?i)charset=\"?ks_c_5601", rb"(?i)charset=\"?iso-2022-jp",
                rb"(?i)charset=\"?iso-8859-2", rb"(?i)charset=\"?x-gbk", rb"(?i)X-No-Archive",
                rb"\r\n", rb"(?i)\nReferences:", rb"(?i)\nIn-Reply-To:", rb"(?i)\nList-Id:",
                rb"\n[ \t]+\S"]
    picked = []
    for lst in sorted(p for p in CORPUS.iterdir() if (p / "archive").is_dir()):
        mails = []
        for f in (lst / "archive").iterdir():
            data = f.read_bytes()
            if len(data) <= MAX_MAIL:
                mails.append(data)
        mails.sort(key=len)
        if lst.name == "mixed-lists":
            picked += mails  # every one is an edge case
            continue
        picked += mails[:2]
        for feature in features:
            rx = re.compile(feature)
            picked += [m for m in mails if rx.search(m)][:2]
    return picked


def nested_multipart(depth, same_boundary=False):
    head = b"From: Deep <deep@example.org>\nSubject: nested\nMIME-Version: 1.0\n"
    head += b'Content-Type: multipart/mixed; boundary="b0"\n\npreamble\n'
    parts = []
    for level in range(1, depth + 1):
        b = b"b0" if same_boundary else b"b%d" % level
        parts.append(b"--b%d\nContent-Type: multipart/mixed; boundary=\"%s\"\n\n" %
                     (0 if same_boundary else level - 1, b))
    inner = b"--b%d\nContent-Type: text/plain; charset=iso-8859-1\n" % (0 if same_boundary else depth)
    inner += b"Content-Transfer-Encoding: quoted-printable\n\ncaf=E9\n"
    return head + b"".join(parts) + inner + b"--b%d--\n" % (0 if same_boundary else depth)


def handmade_mails():
    m = []
    m.append(nested_multipart(100))
    m.append(nested_multipart(70, same_boundary=True))
    m.append(b"From: a@b\nContent-Type: multipart/mixed\n\nno boundary at all\n")
    m.append(b"From: a@b\nContent-Type: multipart/alternative; boundary=x\n\n"
             b"--x\nContent-Type: text/html\n\n<p>html</p>\n--x\n"
             b"Content-Type: text/plain; charset=\"koi8-r\"\nContent-Transfer-Encoding: base64\n\n"
             b"8NLJ18XU\n--x--\n")
    m.append(b" stray continuation\nFrom: x@y\n\nbody\n")
    m.append(b"From: N\0UL <n@x>\nSubject: a\0b\n\nbody\0after\n")
    m.append(b"From: CR <cr@x>\r\nSubject: crlf\r\nDate: Tue, 04 Mar 2025 10:00:00 +0100\r\n\r\n"
             b"body\r\n\n\n")
    m.append(b"Subject: =?utf-8?q?caf=C3=A9?= =?iso-8859-1?b?Y2Fm6Q==?=\n"
             b"\t=?ISO-2022-JP?B?GyRCJEYkOSRIGyhC?= =?koi8-r?q?=F0=D2?= =?x?z?bad?=\n"
             b"From: =?gb2312?b?1tDOxA==?= <g@x>\nMessage-ID: <a@b> (comment)\n"
             b"References: <r1@x> <r2@x>\t<r3@x>\nIn-Reply-To: <r3@x> <r4@x>\n"
             b"X-No-Archive: spam\nList-Id: <dev.example.org>\n\nbody\n")
    m.append(b"From: b@x\nContent-Transfer-Encoding: base64\nContent-Type: text/plain; charset=big5\n\n"
             + b"pl6k5A==" * 500 + b"\nnot base64 !!\nSGVsbG8=\n")
    m.append(b"From: q@x\nContent-Transfer-Encoding: quoted-printable\n\n"
             b"a=3Db =\nsoft =4 =G1 =\r\nend= \n==41 =00x=")
    m.append(b"From:\nFrom: <>\nFrom: \"\"\nFrom: \"Quoted Name\" <q@x>\nMessage-id:\n"
             b"Message-id: <>\nDate:\nDate: 99 Foo 9999\nSubject:\n\n")
    m.append(b"\n\n")
    # CRLF line ends through a multipart mail, mixed-case types, and mails
    # that are all header (one cut after the carriage return of its end).
    m.append(b"From: C <c@x>\r\nContent-Type: Multipart/Alternative;\r\n BOUNDARY=\"=_c\"\r\n\r\n"
             b"pre\r\n--=_c\r\nContent-Type: TEXT/HTML\r\n\r\n<p>x</p>\r\n--=_c\r\n"
             b"Content-Type: Text/Plain; Charset=ISO-8859-1\r\n"
             b"Content-Transfer-Encoding: Quoted-Printable\r\n\r\ncaf=E9 au=\r\n lait\r\n"
             b"--=_c--\r\n")
    m.append(b"From: h@x\r\nSubject: all header\r\nMessage-ID: <h@x>\r\n")
    m.append(b"From: h@x\r\nSubject: bare cr\r\n\r")
    m.append(b"Subject: " + b"x" * 3000 + b"\n" + b" folded\n" * 200 + b"\n")
    return m


def attachment_mails():
    """Mails whose parts are attachments: names in every form (continued,
    charset-tagged, encoded words, paths, hidden, over long, direction
    overrides), broken and unfinished transfer encodings, an attached
    message, HTML-only mails."""
    names = [b"filename*0*=iso-8859-1''caf%E9; filename*1*=%20menu.txt",
             b"filename*=UTF-8'en'%E2%80%AE%E2%80%8B", b'filename="=?UTF-8?B?w7xiZXIudHh0?="',
             b'filename="../../x.html"', b'filename=".htaccess"', b'filename="same"',
             b'filename="Same"', b'filename="' + b"a" * 400 + b'.svg"', b"filename=unquoted name.js",
             b'filename="a\\"b\\\\c"', b"filename*1=tail; filename*0=head"]
    body = b"".join(b"--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
                    + n + b"\n\nx\n" for n in names)
    m = [b"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nnames\n"
         + body + b"--b--\n"]
    m.append(b"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nbroken\n"
             b"--b\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nSGVs!!bG8=\n*** \nQQ\n"
             b"--b\nContent-Type: text/plain; name=q.txt\nContent-Transfer-Encoding: quoted-printable\n\n"
             b"=ZZ = =4\n--b\nContent-Type: message/rfc822\n\nContent-Type: multipart/mixed; boundary=i\n\n"
             b"--i\nContent-Type: text/plain\n\ninner\n--i\nContent-Type: application/zip; name=z.zip\n"
             b"Content-Transfer-Encoding: base64\n\nUEsDBA")
    m.append(b"Content-Type: text/html; charset=iso-8859-1\n\n<html><head><style>p{}</style>"
             b"<script>alert(1)</script></head><body><p>caf\xe9 <a href='https://e.org/?a=1&amp;b'>"
             b"link</a><img alt='pic'><blockquote>quoted<br>line</blockquote><pre> keep\n  this</pre>")
    m.append(b"Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/html\n"
             b"Content-Transfer-Encoding: base64\n\nPHA+aHRtbCBvbmx5PC9wPg==\n--a--\n")
    m.append(b"Content-Type: text/plain\n\n> quoted http://e.org/(x)).\n>> two ftp://f.org/a,\n")
    return m


# --- the other inputs -------------------------------------------------------

def literals(*rel):
    out = []
    for r in rel:
        out += cxx_literals(SOURCE / r)
    return out


def date_seeds():
    seeds = [to_bytes(s) for s in literals("archiver/mailparse/date_test.cc")
             if re.search(r"\d", s) and len(s) < 80]
    for mail in corpus_mails():
        for line in mail.split(b"\n"):
            if line.lower().startswith(b"date:"):
                seeds.append(line[5:].strip())
    seeds += [b"Tue, 04 Mar 2025 10:00:00 EST", b"4 Mar 2025 10:00:00 +9959",
              b"Tue, 04 Mar 2025 10:00 -0000", b"Fri, 31 Dec 9999 23:59:61 -9959"]
    return sorted(set(seeds))[:200]


def decode_seeds():
    seeds = []
    texts = [to_bytes(s) for s in literals("archiver/mailparse/decode_test.cc",
                                          "archiver/mailparse/charset_test.cc") if s]
    for t in texts:
        for decoder in range(4):
            seeds.append(bytes([decoder]) + t)
    for mail in corpus_mails():
        for word in re.findall(rb"=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=", mail):
            seeds.append(bytes([2]) + word)
    for charset in range(21):  # each of the target's character sets, raw
        seeds.append(bytes([3 | charset << 2]) + bytes(range(0x20, 0x100)))
    seeds.append(bytes([3 | 8 << 2]) + b"\x1b$B$F$9\x1b(B half\x1b$B$F")  # ISO-2022-JP cut short
    return seeds


def render_seeds():
    seeds = []
    lits = literals("archiver/template/render_test.cc", "archiver/template/loops_test.cc",
                    "archiver/template/expr_test.cc", "archiver/template/render_template_test.cc")
    for i, s in enumerate(lits):
        if "{{" not in s:
            continue
        data = None
        for nxt in lits[i + 1:i + 3]:
            try:
                if isinstance(json.loads(nxt), dict):
                    data = nxt
                    break
            except ValueError:
                pass
        body = to_bytes(s)
        seeds.append(b"\0" + body + (b"\0" + to_bytes(data) if data else b""))
        seeds.append(b"\1" + body)
    # Expressions through the conditional.
    for s in literals("archiver/template/expr_test.cc"):
        if s and "{" not in s and len(s) < 60:
            seeds.append(b"\0{{#if:" + to_bytes(s) + b"}}T{{#else}}F{{/if}}")
    page = json.dumps({"list": {"name": "dev", "address": "dev@example.org"},
                       "mails": [{"id": "000000", "subject": "Hi", "name": "Ann"}],
                       "months": [{"name": "2023-May", "count": 1}]}).encode()
    for tpl in sorted((SOURCE / "templates").glob("*.tpl")):
        seeds.append(b"\0" + tpl.read_bytes() + b"\0" + page)
    seeds.append(b"\0" + b"{{#yes}}" * 300 + b"x" + b"{{/yes}}" * 300)
    seeds.append(b"\0" + b"{{^no}}" * 300 + b"x" + b"{{/no}}" * 300)
    seeds.append(b"\0{{#if:" + b"(" * 300 + b"1" + b")" * 300 + b"}}y{{/if}}")
    seeds.append(b"\0" + b"{{" * 2000 + b"}}")
    return seeds


def stencilize_seeds():
    seeds = [to_bytes(s) for s in literals("stencilize/convert_test.cc") if "<?cs" in s]
    seeds.append(b"<?cs each:x = l ?>" * 70 + b"<?cs /each ?>" * 70)
    seeds.append(b"<?cs if:a ?>" * 70)
    seeds.append(b"<?cs loop:i = 1, n, 2 ?><?cs var:html_escape(i) ?><?cs /loop ?>\0"
                 b"<?cs alt:x ?>y<?cs /alt ?><?cs set:a = 1 ?><?cs include:\"f\" ?>"
                 b"<?cs if:!x ?>1<?cs else ?>2<?cs /if ?><?cs if:a == 1 ?>3<?cs else ?>4<?cs /if ?>"
                 b"<?cs /if ?><?cs /each ?><?cs #comment ?><?cs bogus ?><?cs unclosed")
    return seeds


def main():
    mails = corpus_mails() + handmade_mails()
    header_tests = [to_bytes(s) for s in literals("archiver/mailparse/header_block_test.cc",
                                                   "archiver/mailparse/mail_headers_test.cc")
                    if ":" in s]
    write_seeds("header_block", mails + header_tests)
    write_seeds("body", mails)
    write_seeds("parts", mails + attachment_mails())
    write_seeds("date", date_seeds())
    write_seeds("decode", decode_seeds())
    write_seeds("render", render_seeds())
    write_seeds("stencilize", stencilize_seeds())


if __name__ == "__main__":
    main()
