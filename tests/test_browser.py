"""The example site in headless Chromium (tests/browser/site.mjs, and its
search page over HTTP in tests/browser/search.mjs, run with Node). Its one npm package, playwright-core, is installed from
tests/browser/package-lock.json into the build directory, so the source tree
stays free of node_modules and nobody's checkout gets files owned by root.
Skips when node, npm or chromium is missing, except under CI."""

import os
import shutil
import subprocess
import unittest

from e2e import BIN_DIR, SOURCE_DIR

BROWSER_DIR = SOURCE_DIR / "tests" / "browser"
BUILD_DIR = BIN_DIR.parent
DEPS_DIR = BUILD_DIR / "browser-deps"
WORK_DIR = BUILD_DIR / "browser-test"


def unavailable(what):
    if os.environ.get("CI"):
        raise AssertionError(f"{what} and CI is set (scripts/install-deps)")
    raise unittest.SkipTest(what)


def chromium():
    return os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")


def install_deps():
    """Brings DEPS_DIR/node_modules to what the committed lock file names.
    `npm ci` runs only when nothing is installed there yet or the lock file
    changed since the last install that finished (installed-lock.json, its
    copy, is written last)."""
    lock = (BROWSER_DIR / "package-lock.json").read_bytes()
    installed = DEPS_DIR / "installed-lock.json"
    package = DEPS_DIR / "node_modules" / "playwright-core" / "package.json"
    if installed.is_file() and installed.read_bytes() == lock and package.is_file():
        return
    npm = shutil.which("npm")
    if npm is None:
        unavailable("npm is not installed, so playwright-core cannot be")
    DEPS_DIR.mkdir(parents=True, exist_ok=True)
    installed.unlink(missing_ok=True)
    for f in ["package.json", "package-lock.json"]:
        shutil.copyfile(BROWSER_DIR / f, DEPS_DIR / f)
    run = subprocess.run([npm, "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=DEPS_DIR,
                         capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        unavailable(f"npm ci of playwright-core failed:\n{run.stdout}{run.stderr}")
    installed.write_bytes(lock)


class BrowserTest(unittest.TestCase):
    def test_example_site_in_chromium(self):
        node = shutil.which("node")
        if node is None:
            unavailable("node is not installed")
        if chromium() is None:
            unavailable("chromium is not installed")
        install_deps()
        env = dict(os.environ, ARCHIVER_BIN_DIR=str(BIN_DIR), ARCHIVER_SOURCE_DIR=str(SOURCE_DIR),
                   BROWSER_DEPS=str(DEPS_DIR), BROWSER_TEST_OUT=str(WORK_DIR), CHROMIUM=chromium())
        for script in ["site.mjs", "search.mjs", "month-pages.mjs"]:
            with self.subTest(script):
                run = subprocess.run([node, "--test-reporter=tap", str(BROWSER_DIR / script)],
                                     env=env, capture_output=True, text=True, timeout=600)
                print(run.stdout, run.stderr, sep="\n")
                self.assertEqual(run.returncode, 0, f"{script}: browser checks failed (output above)")


if __name__ == "__main__":
    unittest.main()
