"""Each folder of archiver/ is entered through its door headers only.

The doors are the headers that a folder's CMakeLists.txt names in
archiver_door(); the build exports nothing else. This test reads every
source of the programs and libraries and fails on an include of another
folder's internal header, and on a door that includes an internal header
(its own folder's, which the programs beside it could not reach). Tests,
their helpers, benchmarks and fuzz targets may include what they test."""

import re
import shutil
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
# The trees that hold programs and libraries; bench/ and fuzz/ are left out.
SCANNED = ["archiver", "lists", "tools", "stencilize"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
DOOR_CALL = re.compile(r"archiver_door\(\s*(\S+)([^)]*)\)", re.S)


def is_exempt(path):
    """Tests, the tests' helpers and benchmarks."""
    name = path.name
    return (name.endswith("_test.cc") or name.endswith("_testing.h") or name == "testing.h"
            or name.endswith("_perftest.cc"))


def doors(root):
    """The door headers of each folder, as paths below archiver/."""
    found = {}
    for cmake in sorted((root / "archiver").glob("*/CMakeLists.txt")):
        for call in DOOR_CALL.finditer(cmake.read_text()):
            for header in call.group(2).split():
                found.setdefault(header.split("/")[0], set()).add(header)
    return found


def folder_of(path, root):
    """The folder of archiver/ that `path` belongs to (subfolders count as
    their folder), or None outside archiver/."""
    parts = path.relative_to(root).parts
    return parts[1] if parts[0] == "archiver" and len(parts) > 2 else None


def breaches(root):
    """Every include that passes a folder by another way than its door, as
    "file: included" texts, sorted."""
    door_map = doors(root)
    all_doors = set().union(*door_map.values())
    found = []
    for tree in SCANNED:
        for path in sorted((root / tree).rglob("*")):
            if path.suffix not in (".cc", ".h") or is_exempt(path):
                continue
            own = folder_of(path, root)
            rel = path.relative_to(root / "archiver") if own else None
            for included in INCLUDE.findall(path.read_text(errors="replace")):
                folder = included.split("/")[0]
                if folder not in door_map:
                    continue  # the file's own folder by its bare name, or another tree's
                if str(rel) in all_doors and included not in all_doors:
                    found.append(f"{path.relative_to(root)}: {included} (from a door)")
                elif folder != own and included not in door_map[folder]:
                    found.append(f"{path.relative_to(root)}: {included}")
    return sorted(found)


class Doors(unittest.TestCase):
    def test_every_folder_has_a_door(self):
        folders = {p.name for p in (SOURCE / "archiver").iterdir() if p.is_dir()}
        self.assertEqual(set(doors(SOURCE)), folders)
        for headers in doors(SOURCE).values():
            for header in headers:
                self.assertTrue((SOURCE / "archiver" / header).is_file(), header)

    def test_the_sources_enter_folders_by_their_doors(self):
        self.assertEqual(breaches(SOURCE), [])

    def test_planted_breaches_are_found(self):
        # (file, include added to it, breach reported or None)
        cases = [
            ("archiver/run/main.cc", "pages/mail_page.h", "archiver/run/main.cc: pages/mail_page.h"),
            ("lists/site_summary.cc", "store/sqlite_vfs.h",
             "lists/site_summary.cc: store/sqlite_vfs.h"),
            ("archiver/pages/thread.h", "template/data_tree.h",
             "archiver/pages/thread.h: template/data_tree.h"),
            ("archiver/pages/search/segment.cc", "import/mail_heads.h",
             "archiver/pages/search/segment.cc: import/mail_heads.h"),
            ("archiver/store/store.h", "store/sqlite_vfs.h",
             "archiver/store/store.h: store/sqlite_vfs.h (from a door)"),
            # A folder's own internal headers, another folder's door, and
            # tests of what they test are no breach.
            ("archiver/pages/feed.cc", "pages/page_sql.h", None),
            ("archiver/import/import.cc", "store/store.h", None),
            ("archiver/pages/page_queries_test.cc", "pages/navigation.h", None),
            ("archiver/store/database_testing.h", "store/sqlite_vfs.h", None),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            for tree in SCANNED:
                shutil.copytree(SOURCE / tree, root / tree)
            for file, included, expected in cases:
                with self.subTest(file=file, included=included):
                    path = root / file
                    before = path.read_text()
                    path.write_text(f'#include "{included}"\n' + before)
                    try:
                        self.assertEqual(breaches(root), [expected] if expected else [])
                    finally:
                        path.write_text(before)


if __name__ == "__main__":
    unittest.main()
