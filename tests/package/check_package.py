#!/usr/bin/env python3
"""Checks the Debian package that `make deb` built: lintian with no error,
no warning and no hardening tag; its control data and contents (the version of
CMakeLists.txt, the programs with their manual pages, the units below
/lib/systemd/system, /etc/default/archiver as its one conffile); and, as
root with debootstrap at hand, its whole life in a fresh Debian root:
installed (twice, as an upgrade does), the user archiver and the sites'
parent directories made, no unit enabled, the README's cron and systemd
recipes run as that user, then removed and purged with the timers an
administrator enabled. Without root or debootstrap that part is skipped
with a message, except under CI (the variable CI set), where it fails.

Usage: check_package.py build/mlarchive_VERSION_ARCH.deb"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests"))
from test_systemd_units import exec_start, expand  # noqa: E402

DEB = None  # the package under test, from the command line
PROGRAMS = ["archiver", "archiver-import", "archiver-lists", "render-template", "stencilize"]
UNITS = ["archiver@.service", "archiver@.timer", "archiver-lists.service", "archiver-lists.timer"]
SUITE = "bookworm"
MIRROR = "http://deb.debian.org/debian"


def sh(*cmd, **kw):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, **kw)


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(\w+ VERSION ([\d.]+)", text).group(1)


def readme_block(heading, language):
    """The first ```language block below the README heading `heading`."""
    text = (SOURCE_DIR / "README.md").read_text()
    section = text[text.index(heading):]
    return re.search(rf"^```{language}\n(.*?)^```", section, re.S | re.M).group(1)


class Package(unittest.TestCase):
    def test_lintian_finds_nothing(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is not installed (scripts/install-deps)")
        p = sh("lintian", "--fail-on", "error,warning", "--display-info", DEB)
        # Errors and warnings, and the hardening tags, which lintian counts
        # as information only (bindnow, fortify, PIE, relro).
        tags = [line for line in p.stdout.splitlines()
                if re.match(r"[EW]: ", line) or "hardening-" in line]
        self.assertEqual((p.returncode, tags), (0, []), p.stdout + p.stderr)

    def test_control_and_contents(self):
        field = lambda name: sh("dpkg-deb", "-f", DEB, name).stdout.strip()
        self.assertEqual(field("Package"), "mlarchive")
        self.assertEqual(field("Version"), project_version())
        self.assertIn("adduser", field("Depends"))
        listing = sh("dpkg-deb", "-c", DEB).stdout.splitlines()
        files = {line.split()[5].lstrip(".") for line in listing}
        with tempfile.TemporaryDirectory() as tmp:
            sh("dpkg-deb", "-e", DEB, tmp)
            conffiles = Path(tmp, "conffiles").read_text().split()
            scripts = sorted(p.name for p in Path(tmp).iterdir() if p.name in
                             ("preinst", "postinst", "prerm", "postrm"))
        self.assertEqual(conffiles, ["/etc/default/archiver"])
        self.assertEqual(scripts, ["postinst", "postrm", "prerm"])
        expected = ({f"/usr/bin/{p}" for p in PROGRAMS} |
                    {f"/usr/share/man/man1/{p}.1.gz" for p in PROGRAMS} |
                    {f"/lib/systemd/system/{u}" for u in UNITS} |
                    {f"/usr/share/archiver/templates/{t.name}"
                     for t in (SOURCE_DIR / "templates").glob("*.tpl")} |
                    {"/usr/share/man/man5/archiver-templates.5.gz", "/etc/default/archiver",
                     "/usr/share/doc/mlarchive/copyright", "/usr/share/doc/mlarchive/changelog.gz",
                     "/usr/share/doc/mlarchive/examples/nginx.conf"})
        self.assertEqual(expected - files, set())
        # Nothing of the units below /usr/lib, no uncompressed manual page.
        self.assertEqual([f for f in files if "systemd" in f and f.startswith("/usr/")], [])
        self.assertEqual([f for f in files if "/man/man" in f and f.endswith((".1", ".5"))], [])


class FreshRoot(unittest.TestCase):
    """The package's life in a Debian root made by debootstrap."""

    @classmethod
    def setUpClass(cls):
        why = None
        if os.geteuid() != 0:
            why = "not root"
        elif shutil.which("debootstrap") is None:
            why = "debootstrap is not installed"
        if why:
            if os.environ.get("CI"):
                raise AssertionError(f"{why}, and CI is set")
            raise unittest.SkipTest(f"no fresh root: {why}")
        cls.tmp = Path(tempfile.mkdtemp(prefix="archiver-deb-", dir=SOURCE_DIR / "build"))
        cls.root = cls.tmp / "root"
        p = sh("debootstrap", "--variant=minbase", SUITE, cls.root, MIRROR)
        if p.returncode != 0:
            shutil.rmtree(cls.tmp, ignore_errors=True)
            raise AssertionError(f"debootstrap failed:\n{p.stdout[-2000:]}{p.stderr[-2000:]}")
        shutil.copy("/etc/resolv.conf", cls.root / "etc" / "resolv.conf")
        shutil.copy(DEB, cls.root / "tmp" / "mlarchive.deb")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def as_archiver(self, line):
        """Runs the shell line `line` in the root as the user archiver, as
        cron runs a line of that user's crontab: sh -c, from the user's home."""
        return self.chroot("runuser", "-u", "archiver", "--", "sh", "-c", f'cd "$HOME" && {line}')

    def chroot(self, *cmd, check=True):
        """Runs `cmd` in the root as root, with an empty environment."""
        p = sh("chroot", self.root, "/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
               "DEBIAN_FRONTEND=noninteractive", *cmd)
        if check:
            self.assertEqual(p.returncode, 0, f"{cmd}:\n{p.stdout}{p.stderr}")
        return p

    def path(self, rel):
        return self.root / rel.lstrip("/")

    def enabled_links(self):
        return sorted(str(p.relative_to(self.root)) for p in
                      self.path("/etc/systemd/system").glob("*.wants/archiver*"))

    def test_install_recipes_remove_purge(self):
        self.chroot("apt-get", "update", "-qq")
        self.chroot("apt-get", "install", "-y", "-qq", "/tmp/mlarchive.deb")
        self.chroot("dpkg", "-i", "/tmp/mlarchive.deb")  # configured again, as an upgrade
        self.assertEqual(self.chroot("archiver", "--version").stdout,
                         f"archiver {project_version()}\n")

        # The system user, and the sites' parent directories it owns.
        user = self.chroot("getent", "passwd", "archiver").stdout.strip().split(":")
        self.assertLess(int(user[2]), 1000)
        self.assertEqual(user[6], "/usr/sbin/nologin")
        for d in ("/var/www/lists", "/var/www/lists-all"):
            self.assertEqual(self.chroot("stat", "-c", "%U:%G", d).stdout.strip(),
                             "archiver:archiver", d)
        self.assertEqual(self.enabled_links(), [])

        # Two lists as a list manager keeps them, readable by all.
        for name in ("widgets", "gadgets"):
            shutil.copytree(SOURCE_DIR / "examples" / "list", self.path(f"/var/lib/lists/{name}"))

        # The README's commands for cron (the user and directories, which
        # the package made already: they change nothing), as root.
        for command in readme_block("### From cron", "sh").splitlines():
            self.chroot("sh", "-c", command)
        # The README's cron lines, as the crontab of the user archiver runs
        # them (cron's "%" is not used by them).
        block = readme_block("### One cron line per list", "cron")
        for line in block.splitlines():
            if line.strip() and not line.startswith("#"):
                self.as_archiver(line.split(None, 5)[5])
        for name in ("widgets", "gadgets"):
            self.assertTrue(self.path(f"/var/www/lists/{name}/index.html").is_file())
            self.assertTrue(self.path(f"/var/www/lists/{name}/{name}.mbox").is_file())
        page = self.path("/var/www/lists-all/index.html").read_text()
        self.assertIn('href="../lists/gadgets/index.html"', page)

        # The README's systemd recipe: its commands but the enabling, which
        # is made offline here (no systemd runs in the root), then each
        # unit's command line as systemd would run it, as the user archiver.
        for line in readme_block("### A systemd timer per list", "sh").splitlines():
            command = line.split("#")[0].strip()
            if command.startswith("systemctl enable --now "):
                units = command.split()[3:]
                p = sh("systemctl", f"--root={self.root}", "enable", *units)
                self.assertEqual(p.returncode, 0, p.stderr)
            elif command:
                self.chroot("sh", "-c", command)
        self.assertEqual(self.enabled_links(), [
            "etc/systemd/system/timers.target.wants/archiver-lists.timer",
            "etc/systemd/system/timers.target.wants/archiver@gadgets.timer",
            "etc/systemd/system/timers.target.wants/archiver@widgets.timer"])
        self.path("/var/www/lists-all/index.html").unlink()
        settings = self.path("/etc/default/archiver").read_text()
        env = dict(re.findall(r"^(\w+)=(.*)$", settings, re.M))
        for unit, instance in (("archiver@.service", "gadgets"), ("archiver-lists.service", "")):
            command, _ = exec_start(self.path(f"/lib/systemd/system/{unit}"))
            argv = expand(command, instance, env)
            self.as_archiver(shlex.join(["env", *(f"{k}={v}" for k, v in env.items()), *argv]))
        self.assertTrue(self.path("/var/www/lists-all/index.html").is_file())

        # Removed: the programs go, the settings and the enabled timers'
        # links stay (a reinstall takes them up again).
        self.chroot("apt-get", "remove", "-y", "-qq", "mlarchive")
        self.assertFalse(self.path("/usr/bin/archiver").exists())
        self.assertTrue(self.path("/etc/default/archiver").is_file())
        self.assertEqual(len(self.enabled_links()), 3)
        # Purged: no unit stays enabled, the settings go; the sites, the
        # lists and the user stay.
        self.chroot("apt-get", "purge", "-y", "-qq", "mlarchive")
        self.assertEqual(self.enabled_links(), [])
        self.assertFalse(self.path("/etc/default/archiver").exists())
        self.assertTrue(self.path("/var/www/lists/widgets/index.html").is_file())
        self.assertEqual(self.chroot("getent", "passwd", "archiver").returncode, 0)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not sys.argv[1].endswith(".deb"):
        sys.exit(__doc__.split("\n\n")[-1])
    DEB = Path(sys.argv.pop(1)).resolve()
    unittest.main(verbosity=2)
