"""Shared helpers of the end-to-end tests: where the built programs are, a
temporary list directory to fill, runs of the programs, and the mail
corpora beside the project (skipped when absent, unless CI is set)."""

import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("ARCHIVER_SOURCE_DIR", Path(__file__).resolve().parent.parent))
BIN_DIR = Path(os.environ.get("ARCHIVER_BIN_DIR", SOURCE_DIR / "build" / "bin"))
ARCHIVER = BIN_DIR / "archiver"
RENDER_TEMPLATE = BIN_DIR / "render-template"
STENCILIZE = BIN_DIR / "stencilize"
ARCHIVER_LISTS = BIN_DIR / "archiver-lists"
ARCHIVER_IMPORT = BIN_DIR / "archiver-import"
CORPUS_DIR = SOURCE_DIR.parent / "shared" / "corpus"


def corpus_lists():
    """The list directories of the shared corpora. Skips the calling test
    when they are not there (a newcomer's clone), but fails under CI so that
    CI never skips them silently."""
    if not CORPUS_DIR.is_dir():
        if os.environ.get("CI"):
            raise AssertionError(f"mail corpora missing at {CORPUS_DIR} and CI is set")
        raise unittest.SkipTest(f"no mail corpora at {CORPUS_DIR}")
    return sorted(p for p in CORPUS_DIR.iterdir() if (p / "archive").is_dir())


def summary_line(mails):
    """The pattern of the line that ends a run with -v, for `mails` mails
    imported (its other figures any)."""
    return (rf"archiver: {mails} mails imported, \d+ pages written, \d+ months indexed, "
            r"\d+\.\d\d seconds\n")


def run(cmd, **kw):
    """Runs a command, returning the CompletedProcess with bytes output."""
    return subprocess.run([str(c) for c in cmd], capture_output=True, timeout=600, **kw)


def tree_digest(root):
    """Maps every file below root (relative path) to the SHA-256 of its
    bytes; directories map to "dir"."""
    out = {}
    root = Path(root)
    for p in sorted(root.rglob("*")):
        rel = str(p.relative_to(root))
        out[rel] = "dir" if p.is_dir() else hashlib.sha256(p.read_bytes()).hexdigest()
    return out


class Workspace:
    """A temporary directory holding a list directory "list", a templates
    directory "templates" and the output directory path "out"."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="archiver-e2e-"))
        self.list = self.root / "list"
        self.templates = self.root / "templates"
        self.out = self.root / "out"
        (self.list / "archive").mkdir(parents=True)
        (self.list / "control").mkdir()
        self.templates.mkdir()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def write(self, rel, data):
        path = self.root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data.encode() if isinstance(data, str) else data)
        return path

    def add_mail(self, n, data, update_index=True):
        self.write(f"list/archive/{n}", data)
        if update_index:
            self.write("list/index", f"{n}\n")

    def template(self, name, text):
        self.write(f"templates/{name}", text)

    def archiver(self, *args, mbox=None, env=None):
        cmd = [ARCHIVER, *args, "-m", self.list, "-t", self.templates, "-A", self.out]
        if mbox is not None:
            cmd += ["-M", mbox]
        return run(cmd, env=env)


class WorkspaceTest(unittest.TestCase):
    """A test case with a fresh Workspace in self.ws."""

    def setUp(self):
        self.ws = Workspace()
        self.addCleanup(self.ws.cleanup)
