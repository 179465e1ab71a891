"""End-to-end tests of stencilize: the program as a subprocess on files,
pipes and standard input, its failures, and templates it converts rendered
by render-template against JSON data."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import e2e


def stencilize(*args, stdin=b"", **kw):
    return e2e.run([e2e.STENCILIZE, *args], input=stdin, **kw)


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="stencilize-e2e-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def write(self, name, data):
        path = self.dir / name
        path.write_bytes(data.encode() if isinstance(data, str) else data)
        return path


class CommandLine(TempDirTest):
    TEMPLATE = b"<h1><?cs var:html_escape(title) ?></h1><?cs foo bar ?>\n"
    CONVERTED = b"<h1>{{title}}</h1>\n"
    WARNINGS = b"warning: unknown tag: foo bar\n"

    def test_file_stdin_and_pipe_convert_alike(self):
        path = self.write("page.cs", self.TEMPLATE)
        # /dev/stdin is a pipe here: a named file that has no size.
        for args, stdin in (((path,), b""), ((), self.TEMPLATE), (("/dev/stdin",), self.TEMPLATE)):
            with self.subTest(args=args):
                r = stencilize(*args, stdin=stdin)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, self.CONVERTED, self.WARNINGS))

    def test_empty_input_gives_no_output(self):
        path = self.write("empty.cs", b"")
        for args in ((path,), ()):
            with self.subTest(args=args):
                r = stencilize(*args)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))

    def test_usage(self):
        r = stencilize("a", "b")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", b"usage: stencilize [file]\n"))

    def test_unreadable_input(self):
        missing = self.dir / "missing.cs"
        cases = (
            (missing, f"stencilize: open: {missing}: No such file or directory\n"),
            (self.dir, "stencilize: read: Is a directory\n"),
        )
        for path, message in cases:
            with self.subTest(path=path):
                r = stencilize(path)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (1, b"", message))

    def test_output_that_cannot_be_written_fails(self):
        with open("/dev/full", "wb") as full:
            r = subprocess.run([str(e2e.STENCILIZE)], input=self.TEMPLATE, stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.endswith(b"stencilize: write: No space left on device\n"), r.stderr)


class BadInput(TempDirTest):
    def test_input_ending_inside_a_tag_is_kept(self):
        text = b"<p><?cs var:x ?></p><?cs if:x ?>a <?cs var:y"
        r = stencilize(stdin=text)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"<p>{{{x}}}</p>{{#x}}a <?cs var:y")
        self.assertEqual(r.stderr, b"warning: 1 unclosed section(s)\n")

    def test_open_sections_are_counted_after_the_whole_text(self):
        r = stencilize(stdin=b"<?cs if:a ?><?cs each:m=b ?><?cs loop:i=0,3 ?>tail")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"{{#a}}{{#each:m=b}}{{#range:i=0,3+1}}tail")
        self.assertEqual(r.stderr, b"warning: 3 unclosed section(s)\n")

    def test_nul_bytes_pass_through(self):
        path = self.write("nul.cs", b"\0a<?cs var:b\0c ?>\0")
        r = stencilize(path)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"\0a{{{b\0c}}}\0", b""))

    def test_nesting_limit_is_fatal_after_the_opening_tag(self):
        r = stencilize(stdin=b"<?cs each:m=ms ?>" * 65 + b"never")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"{{#each:m=ms}}" * 65)
        self.assertEqual(r.stderr, b"stencilize: each nesting too deep\n")

    def test_fifty_megabytes_from_file_and_stdin(self):
        unit = b"<li><?cs var:html_escape(m.subject) ?> <?cs frob ?></li>\n"
        count = 50 * 1024 * 1024 // len(unit) + 1
        text = b"<?cs each:m = mails ?>" + unit * count + b"<?cs /each ?>"
        expected = b"{{#each:m=mails}}" + b"<li>{{m.subject}} </li>\n" * count + b"{{/each}}"
        path = self.write("big.cs", text)
        for args, stdin in (((path,), b""), ((), text)):
            with self.subTest(args=args):
                r = stencilize(*args, stdin=stdin)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout == expected, "converted text differs")
                self.assertEqual(r.stderr, b"warning: unknown tag: frob \n" * count)

    def test_fifty_megabytes_inside_one_unclosed_tag(self):
        text = b"head <?cs var:" + b"x" * (50 * 1024 * 1024)
        r = stencilize(stdin=text)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertTrue(r.stdout == text, "unclosed tag not copied unchanged")


class RoundTrip(TempDirTest):
    """Converted templates rendered by render-template against JSON data."""

    def setUp(self):
        super().setUp()
        if not e2e.RENDER_TEMPLATE.exists():
            if os.environ.get("CI"):
                raise AssertionError(f"render-template missing at {e2e.RENDER_TEMPLATE}")
            self.skipTest("render-template is not built")

    def render(self, source, data):
        r = stencilize(stdin=source.encode())
        self.assertEqual((r.returncode, r.stderr), (0, b""), r.stderr)
        template = self.write("page.tpl", r.stdout)
        data_path = self.write("data.json", json.dumps(data))
        out = e2e.run([e2e.RENDER_TEMPLATE, template, data_path])
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.decode()

    def test_page(self):
        source = (
            "<?cs # a month of mails ?>"
            "<title><?cs var:html_escape(title) ?></title>\n"
            "<h1><?cs var:title ?></h1>\n"
            "<?cs set:others = count - 1 ?>"
            "<?cs if:count > 1 ?><p><?cs var:count ?> mails, <?cs var:others ?> more"
            "<?cs else ?><p>one mail<?cs /if ?></p>\n"
            "<ul>\n<?cs each:m = mails ?>"
            "<li><?cs var:html_escape(m.subject) ?><?cs alt:m.author ?> by <?cs var:m.author ?>"
            "<?cs /alt ?></li>\n<?cs /each ?></ul>\n"
            "<?cs loop:i = #1, #3 ?>[<?cs var:i ?>]<?cs /loop ?>\n"
            "<?cs loop:i = 0, 4, 1 ?><?cs if:i == 2 ?>(two)<?cs /if ?><?cs /loop ?>\n"
            "<?cs if:!archived ?>not archived<?cs else ?>archived<?cs /if ?>\n"
            "<?cs if:note ?>note: <?cs var:note ?><?cs else ?>no note<?cs /if ?>\n"
        )
        data = {
            "title": "May <2023>",
            "count": 2,
            "mails": [{"subject": "a & b", "author": "Ann"}, {"subject": "c", "author": False}],
            "archived": False,
            "note": "hi",
        }
        self.assertEqual(self.render(source, data), (
            "<title>May &lt;2023&gt;</title>\n"
            "<h1>May <2023></h1>\n"
            "<p>2 mails, 1 more</p>\n"
            "<ul>\n<li>a &amp; b by Ann</li>\n<li>c</li>\n</ul>\n"
            "[1][2][3]\n"
            "(two)\n"
            "not archived\n"
            "note: hi\n"
        ))
        data.update(count=1, archived=True, note=None, mails=[])
        self.assertEqual(self.render(source, data), (
            "<title>May &lt;2023&gt;</title>\n"
            "<h1>May <2023></h1>\n"
            "<p>one mail</p>\n"
            "<ul>\n</ul>\n"
            "[1][2][3]\n"
            "(two)\n"
            "archived\n"
            "no note\n"
        ))

    def test_else_of_a_negated_if_renders_exactly_when_its_section_does_not(self):
        # The else branch of "if:!x" is the first branch of "if:x": both are
        # a section on x, rendered once per element of a non-empty list.
        negated = "<?cs if:!x ?>T<?cs else ?>E<?cs /if ?>"
        plain = "<?cs if:x ?>E<?cs else ?>T<?cs /if ?>"
        cases = (
            (False, "T"), (None, "T"), ([], "T"), ({}, "T"),
            (True, "E"), (0, "E"), ("", "E"), ("s", "E"), ({"a": 1}, "E"), ([1, 2], "EE"),
        )
        for value, expected in cases:
            with self.subTest(x=value):
                self.assertEqual(self.render(negated, {"x": value}), expected)
                self.assertEqual(self.render(plain, {"x": value}), expected)
                # The first branch is exactly the target's inverted section.
                inverted = self.render("<?cs if:!x ?>T<?cs /if ?>", {"x": value})
                self.assertEqual(inverted, "T" if expected == "T" else "")


if __name__ == "__main__":
    unittest.main()
