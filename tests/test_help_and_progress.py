"""What the programs tell the person running them: --help and --version for
each program (status 0, on standard output, the version of CMakeLists.txt),
the progress line when standard error is a real terminal (a pseudo-terminal
here) and nothing when it is not, and the summary line of -v."""

import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from e2e import (ARCHIVER, ARCHIVER_IMPORT, ARCHIVER_LISTS, RENDER_TEMPLATE, SOURCE_DIR, STENCILIZE,
                 run)

VERSION = re.search(r"project\(\w+ VERSION ([\d.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)
EXAMPLE_LIST = SOURCE_DIR / "examples" / "list"
SUMMARY = re.compile(rb"archiver: (\d+) mails imported, (\d+) pages written, (\d+) months indexed, "
                     rb"\d+\.\d\d seconds\r?\n")
PROGRESS = re.compile(rb"\rarchiver: (\d+) mails imported, (\d+) pages written, \d+ (mails|pages)/s\x1b\[K")


class HelpAndVersion(unittest.TestCase):
    PROGRAMS = [ARCHIVER, ARCHIVER_IMPORT, ARCHIVER_LISTS, RENDER_TEMPLATE, STENCILIZE]

    def test_every_program_answers(self):
        for program in self.PROGRAMS:
            name = program.name
            with self.subTest(name):
                p = run([program, "--version"])
                self.assertEqual((p.returncode, p.stdout, p.stderr),
                                 (0, f"{name} {VERSION}\n".encode(), b""))
                p = run([program, "--help"])
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                text = p.stdout.decode()
                usage = text.splitlines()[0]
                self.assertTrue(usage.startswith(f"Usage: {name} "), text)
                # Every option of the usage line is explained below it.
                for option in sorted(set(re.findall(r"-(\w)\b", usage)) |
                                     set("".join(re.findall(r"\[-(\w+)\]", usage)))):
                    self.assertRegex(text, rf"\n  -{option} ", f"{name}: -{option}")
                self.assertIn("\n  --help ", text)
                self.assertIn("\n  --version ", text)

    def test_option_arguments_and_operands(self):
        with tempfile.TemporaryDirectory() as tmp:
            # "--help" as the argument of -m is a list directory's name, not a
            # request for help; after "--" it is a template's file name.
            p = run([ARCHIVER, "-t", tmp, "-A", Path(tmp) / "out", "-m", "--help"])
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"Unable open --help as a directory", p.stderr)
            p = run([RENDER_TEMPLATE, "--", "--help"], cwd=tmp)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"Impossible to open template '--help'", p.stderr)
            # Answering writes nothing where it runs.
            p = run([STENCILIZE, "--help"], cwd=tmp)
            self.assertEqual((p.returncode, os.listdir(tmp)), (0, []))


class Progress(unittest.TestCase):
    """The example list archived with its final sync held up for a second
    (strace delays the syscall), so that the run lasts long enough for its
    progress line however fast the machine is."""

    def setUp(self):
        if shutil.which("strace") is None:
            if os.environ.get("CI"):
                self.fail("strace missing (scripts/install-deps) and CI is set")
            self.skipTest("strace is not installed")
        self.tmp = Path(tempfile.mkdtemp(prefix="archiver-progress-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.mails = len(list((EXAMPLE_LIST / "archive").iterdir()))

    def archive(self, stderr, *options):
        out = self.tmp / "site"
        shutil.rmtree(out, ignore_errors=True)
        # The leak checker of a sanitizer build cannot work under ptrace.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        return subprocess.Popen(
            ["strace", "-f", "-o", "/dev/null", "-e", "trace=syncfs",
             "-e", "inject=syncfs:delay_enter=1000000", str(ARCHIVER), *options,
             "-m", str(EXAMPLE_LIST), "-t", str(SOURCE_DIR / "templates"), "-A", str(out)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr, env=env)

    def on_terminal(self, *options):
        controller, terminal = pty.openpty()
        try:
            p = self.archive(terminal, *options)
            os.close(terminal)
            shown = b""
            while True:
                ready, _, _ = select.select([controller], [], [], 60)
                if not ready:
                    break
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # the terminal's last writer has gone
                    break
                if not chunk:
                    break
                shown += chunk
            self.assertEqual(p.wait(timeout=60), 0, shown)
            self.assertEqual(p.stdout.read(), b"")
            p.stdout.close()
            return shown
        finally:
            os.close(controller)

    def rendered_pages(self):
        """The pages of the site as the run renders them: every page and the
        feed, less the months' subject.html (a copy of their index.html)."""
        site = self.tmp / "site"
        files = list(site.rglob("*.html")) + list(site.rglob("*.xml"))
        return len(files) - len(list(site.glob("*/subject.html")))

    def test_one_line_in_place_on_a_terminal(self):
        shown = self.on_terminal()
        lines = PROGRESS.findall(shown)
        self.assertGreaterEqual(len(lines), 3, shown)
        # Counts only grow, and the last line (during the final sync) has all.
        counts = [(int(m), int(p)) for m, p, _ in lines]
        self.assertEqual(counts, sorted(counts))
        self.assertEqual(counts[-1], (self.mails, self.rendered_pages()))
        # Never a new line: the line is written over, then erased.
        self.assertNotIn(b"\n", shown)
        self.assertTrue(shown.endswith(b"\r\x1b[K"), shown[-40:])

    def test_summary_after_the_progress(self):
        shown = self.on_terminal("-v")
        before, summary = shown.rsplit(b"\r\x1b[K", 1)
        self.assertTrue(PROGRESS.search(before))
        m = SUMMARY.fullmatch(summary)
        self.assertTrue(m, summary)
        months = len([d for d in (self.tmp / "site").iterdir() if re.fullmatch(r"\d{4}-\w+", d.name)])
        self.assertEqual(tuple(map(int, m.groups())), (self.mails, self.rendered_pages(), months))

    def test_nothing_when_not_a_terminal(self):
        for options, expected in [((), None), (("-v",), SUMMARY)]:
            with self.subTest(options=options):
                p = self.archive(subprocess.PIPE, *options)
                out, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, out), (0, b""))
                if expected is None:
                    self.assertEqual(err, b"")
                else:
                    self.assertTrue(expected.fullmatch(err), err)


if __name__ == "__main__":
    unittest.main()
