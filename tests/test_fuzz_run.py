"""fuzz/run's handling of its build directory: a configure that fails leaves
nothing that the next call takes for a build, and a finished build of
another kind is refused untouched. Configures with g++ and a pkg-config that
finds no library, so that cmake fails after the fuzzing option is cached,
the way a missing library or compiler runtime makes it fail."""

import os
import shutil
import tempfile
import unittest
from pathlib import Path

from e2e import SOURCE_DIR, run

FUZZ_RUN = SOURCE_DIR / "fuzz" / "run"


class FuzzRunBuildDirectory(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="archiver-fuzz-run-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.build = self.root / "build-fuzz"

    def fuzz_run(self):
        env = dict(os.environ, FUZZ_BUILD_DIR=str(self.build), CC="gcc", CXX="g++",
                   PKG_CONFIG_LIBDIR=str(self.root / "no-pkgconfig"))
        return run([FUZZ_RUN, "1"], env=env)

    def test_failed_configure_leaves_nothing(self):
        # What earlier failed configures may have left: nothing, an empty
        # directory, and a cache from before the fuzzing option was set.
        leftovers = {
            "no directory": {},
            "empty directory": {".": None},
            "cache of a failed configure": {"CMakeCache.txt": "CMAKE_CXX_COMPILER:FILEPATH=/nonexistent\n"},
        }
        for name, files in leftovers.items():
            with self.subTest(name):
                shutil.rmtree(self.build, ignore_errors=True)
                for rel, text in files.items():
                    self.build.mkdir(exist_ok=True)
                    if text is not None:
                        (self.build / rel).write_text(text)
                for attempt in (1, 2):
                    p = self.fuzz_run()
                    self.assertEqual(p.returncode, 1, attempt)
                    self.assertTrue(p.stderr.endswith(
                        f"fuzz/run: configuring {self.build} failed (cmake's messages above)\n".encode()),
                        p.stderr[-500:])
                    left = sorted(os.listdir(self.build)) if self.build.exists() else None
                    self.assertIn(left, (None, []), attempt)

    def test_finished_build_of_another_kind_is_refused(self):
        self.build.mkdir()
        cache = "CMAKE_BUILD_TYPE:STRING=Release\nENABLE_FUZZING:BOOL=OFF\n"
        (self.build / "CMakeCache.txt").write_text(cache)
        (self.build / "Makefile").write_text("all:\n")
        p = self.fuzz_run()
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr.decode(), f"fuzz/run: {self.build} is not a fuzz build "
                                            "(configured without -DENABLE_FUZZING=ON)\n")
        self.assertEqual((self.build / "CMakeCache.txt").read_text(), cache)
        self.assertEqual(sorted(os.listdir(self.build)), ["CMakeCache.txt", "Makefile"])


if __name__ == "__main__":
    unittest.main()
