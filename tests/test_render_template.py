"""render-template, the template preview tool, driven as a subprocess: a
table of templates and data through the shared engine, the data sources
(file, standard input, none), and every error it reports."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from e2e import RENDER_TEMPLATE, run

USAGE = b"Usage: render-template TEMPLATE [DATA]\n"

MAILS = {"mailinglist": "list@example.org", "n": 2,
         "mails": [{"subject": "a<b", "level": 0}, {"subject": "c & d", "level": 1}]}

# (what, template, data, expected output)
CASES = [
    ("plain text byte for byte", "x { y } {z\n", {}, "x { y } {z\n"),
    ("escaped and raw", "{{v}}|{{{v}}}", {"v": "<'\"&>"}, "&lt;&#39;&quot;&amp;&gt;|<'\"&>"),
    ("unresolved and unclosed tags", "{{nope}} {{open", {}, "{{nope}} {{open"),
    ("each over mails", "{{#each:m=mails}}{{m.subject}};{{/each}}", MAILS, "a&lt;b;c &amp; d;"),
    ("plain section with scope", "{{#mails}}{{level}}{{/mails}}", MAILS, "01"),
    ("range and if", "{{#range:i=0,n+1}}{{#if:i == n}}last{{#else}}{{i}},{{/if}}{{/range}}",
     MAILS, "0,1,last"),
    ("set tag", "{{:k=mails.1}}{{k.subject}}", MAILS, "c &amp; d"),
    ("JSON number kinds", "{{i}} {{f}} {{e}} {{t}} {{z}}",
     {"i": 10, "f": 2.5, "e": 3.0, "t": True, "z": None}, "10 2.5 3.0 true null"),
    ("integer kept exact", "{{#if:big == 9007199254740993}}exact{{/if}}",
     {"big": 9007199254740993}, "exact"),
]


class RenderTemplateTool(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="render-template-"))
        self.addCleanup(shutil.rmtree, self.dir, True)

    def file(self, name, data):
        path = self.dir / name
        path.write_bytes(data.encode() if isinstance(data, str) else data)
        return path

    def test_table(self):
        for what, template, data, expected in CASES:
            with self.subTest(what):
                t = self.file("t.tpl", template)
                d = self.file("d.json", json.dumps(data))
                p = run([RENDER_TEMPLATE, t, d])
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(p.stdout.decode(), expected)

    def test_data_sources(self):
        t = self.file("t.tpl", "[{{v}}]")
        p = run([RENDER_TEMPLATE, t, "-"], input=b'{"v": "stdin"}')
        self.assertEqual((p.returncode, p.stdout), (0, b"[stdin]"))
        p = run([RENDER_TEMPLATE, t])
        self.assertEqual((p.returncode, p.stdout), (0, b"[{{v}}]"))

    def test_template_edge_files(self):
        d = self.file("d.json", '{"v": "V"}')
        cases = [
            ("empty template", b"", b""),
            ("ends inside a tag", b"a{{v", b"a{{v"),
            ("ends inside a triple tag", b"a{{{v}}", b"a{{{v}}"),  # "}}}" is never found
            ("NUL bytes", b"\0{{v}}\0{{\0}}", b"\0V\0{{\0}}"),
        ]
        for what, template, expected in cases:
            with self.subTest(what):
                p = run([RENDER_TEMPLATE, self.file("t.tpl", template), d])
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, expected, b""))

    def test_deeply_nested_data(self):
        depth = 10000
        data = '{"a": ' + "[" * depth + '"deep"' + "]" * depth + "}"
        t = self.file("t.tpl", "{{a" + ".0" * depth + "}}{{#a}}!{{/a}}")
        p = run([RENDER_TEMPLATE, t, self.file("d.json", data)])
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"deep!", b""))

    def test_deeply_nested_sections(self):
        depth = 100000
        t = self.file("t.tpl", "{{#a}}" * depth + "x" + "{{/a}}" * depth)
        p = run([RENDER_TEMPLATE, t, self.file("d.json", '{"a": true}')])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.endswith(b"{{#a}}x"))

    def test_errors(self):
        t = self.file("t.tpl", "x")
        missing = self.dir / "missing.tpl"
        cases = [
            ("missing template", [missing],
             f"render-template: Impossible to open template '{missing}': "
             "No such file or directory\n".encode()),
            ("template is a directory", [self.dir],
             f"render-template: Impossible to read template '{self.dir}': Is a directory\n".encode()),
            ("missing data", [t, self.dir / "nope.json"],
             f"render-template: {self.dir / 'nope.json'}: No such file or directory\n".encode()),
            ("data not an object", [t, self.file("a.json", "[1, 2]")],
             f"render-template: {self.dir / 'a.json'}: the top level is not a JSON object\n".encode()),
            ("no arguments", [], USAGE),
            ("too many arguments", [t, t, t], USAGE),
            ("unknown option", ["-x", t], b"render-template: invalid option -- 'x'\n" + USAGE),
        ]
        for what, args, stderr in cases:
            with self.subTest(what):
                p = run([RENDER_TEMPLATE, *args])
                self.assertEqual((p.returncode, p.stdout, p.stderr), (1, b"", stderr))

    def test_invalid_json_is_one_line_naming_the_file(self):
        t = self.file("t.tpl", "x")
        for what, text in [("syntax", '{"a": }'), ("empty", ""), ("trailing", "{} x"),
                           ("bad UTF-8", b'{"a": "\xff"}'), ("newline in token", '{"a": tr\nue}')]:
            with self.subTest(what):
                bad = self.file("bad.json", text)
                p = run([RENDER_TEMPLATE, t, bad])
                self.assertEqual((p.returncode, p.stdout), (1, b""))
                self.assertTrue(p.stderr.startswith(f"render-template: {bad}: invalid JSON: ".encode()),
                                p.stderr)
                self.assertEqual(p.stderr.count(b"\n"), 1, p.stderr)
        p = run([RENDER_TEMPLATE, t, "-"], input=b"nul")
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.startswith(b"render-template: standard input: invalid JSON: "))

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_write_error_on_standard_output(self):
        t = self.file("t.tpl", "x" * 100000)
        with open("/dev/full", "wb") as full:
            p = subprocess.run([str(RENDER_TEMPLATE), str(t)], stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b"render-template: standard output: No space left on device\n")


if __name__ == "__main__":
    unittest.main()
