"""The shipped systemd units: they pass systemd-analyze verify, their
command lines, expanded as systemd expands them, archive a list and render
the page of all lists, and their output reaches the journal at warning
priority. The units hold the installation's paths as @bindir@,
@templatesdir@ and @sysconfdir@, which the build fills in."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from e2e import BIN_DIR, SOURCE_DIR, run

UNITS = SOURCE_DIR / "packaging" / "systemd"
THEME = SOURCE_DIR / "templates"
EXAMPLE_LIST = SOURCE_DIR / "examples" / "list"


def installed(unit, sysconfdir="/etc"):
    """The text of a unit as installed with the programs of this build."""
    return (unit.read_text().replace("@bindir@", str(BIN_DIR.resolve()))
            .replace("@templatesdir@", str(THEME)).replace("@sysconfdir@", sysconfdir))


def exec_start(unit):
    """The ExecStart line of a unit file, and its Environment= defaults."""
    text = installed(unit)
    env = {}
    for line in re.findall(r"^Environment=(.*)$", text, re.M):
        env.update(item.split("=", 1) for item in line.split())
    return re.search(r"^ExecStart=(.*)$", text, re.M).group(1), env


def expand(command, instance, env):
    """`command` as systemd hands it over: specifiers (%i, %%) and ${VAR}
    replaced, "$$" made "$". Split as systemd splits it: at blanks outside
    single quotes."""
    command = command.replace("%i", instance).replace("%%", "%")
    command = re.sub(r"(?<!\$)\$\{(\w+)\}", lambda m: env[m.group(1)], command)
    command = command.replace("$$", "$")
    return [w.replace("'", "") for w in re.findall(r"'[^']*'|\S+", command)]


class SystemdUnits(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="archiver-units-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_units_pass_verify(self):
        if shutil.which("systemd-analyze") is None:
            if os.environ.get("CI"):
                self.fail("systemd-analyze is missing and CI is set (scripts/install-deps)")
            self.skipTest("systemd-analyze is not installed (Debian package systemd)")
        # verify checks that every command exists: the copies point at the
        # built programs, and are otherwise the files as shipped.
        units = []
        for unit in sorted(UNITS.glob("*.service")) + sorted(UNITS.glob("*.timer")):
            name = unit.name.replace("@.", "@widgets.")
            (self.tmp / name).write_text(installed(unit, str(self.tmp)))
            units.append(str(self.tmp / name))
        self.assertEqual(len(units), 4)
        p = run(["systemd-analyze", "verify", "--man=no", *units])
        self.assertEqual((p.returncode, p.stdout + p.stderr), (0, b""))

    def test_command_lines_archive_and_list(self):
        env = {"LISTS": str(self.tmp / "lists"), "SITES": str(self.tmp / "sites"),
               "LISTS_PAGE": str(self.tmp / "all"), "TEMPLATES": str(THEME)}
        (self.tmp / "lists").mkdir()
        (self.tmp / "sites").mkdir()
        shutil.copytree(EXAMPLE_LIST, self.tmp / "lists" / "widgets")
        shutil.copytree(EXAMPLE_LIST, self.tmp / "lists" / "gadgets")

        command, defaults = exec_start(UNITS / "archiver@.service")
        self.assertEqual(set(defaults), {"LISTS", "SITES", "TEMPLATES"})
        for name in ("widgets", "gadgets"):
            p = run(expand(command, name, env))
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue((self.tmp / "sites" / name / "index.html").is_file())
            self.assertTrue((self.tmp / "sites" / name / f"{name}.mbox").is_file())

        command, defaults = exec_start(UNITS / "archiver-lists.service")
        self.assertEqual(set(defaults), set(env))
        p = run(expand(command, "", env), env={**os.environ, **env})
        self.assertEqual(p.returncode, 0, p.stderr)
        page = (self.tmp / "all" / "index.html").read_text()
        self.assertIn('href="../sites/gadgets/index.html"', page)
        self.assertIn('href="../sites/widgets/index.html"', page)
        self.assertLess(page.index("gadgets/index.html"), page.index("widgets/index.html"))

    def test_output_at_warning_priority(self):
        # Without it every line would be logged at the default (info), and
        # `journalctl -p warning` would show none of the runs' warnings.
        for unit in sorted(UNITS.glob("*.service")):
            with self.subTest(unit.name):
                self.assertEqual(re.findall(r"^SyslogLevel=(.*)$", unit.read_text(), re.M),
                                 ["warning"])

    def test_default_file_names_every_setting(self):
        names = re.findall(r"^(\w+)=", (UNITS / "archiver.default").read_text(), re.M)
        _, service = exec_start(UNITS / "archiver@.service")
        _, lists = exec_start(UNITS / "archiver-lists.service")
        self.assertEqual(sorted(names), sorted(set(service) | set(lists)))


if __name__ == "__main__":
    unittest.main()
