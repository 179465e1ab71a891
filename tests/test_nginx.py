"""The site served by nginx with the shipped configuration
(examples/nginx.conf): the example list archived into a temporary web root,
nginx started on a free port of 127.0.0.1, and each kind of file fetched.
Pages and raw copies must come with their types (copies without a charset,
even when the server sets one for text/plain), and no dot file (the database,
the record of an unfinished run, any other) may be served however its path is
spelled. The README's server block for many lists serves two lists' sites and
the page of all lists, whose every link must resolve, and nothing else of
the web root. `nginx -t` must give no warning for either. Skips when nginx is
missing, except under CI."""

import html.parser
import http.client
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from urllib.parse import urljoin

from e2e import ARCHIVER, ARCHIVER_LISTS, SOURCE_DIR, run

SNIPPET = SOURCE_DIR / "examples" / "nginx.conf"

# The http level that the snippet is included under: Debian's types, and a
# charset for text/plain (besides text/html, which always has it) set for the
# whole server, which the copies must not get.
CONFIG = """\
daemon off;
worker_processes 1;
pid {root}/nginx.pid;
{user}
events {{ worker_connections 64; }}
http {{
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    charset koi8-r;
    charset_types text/plain;
    access_log off;
    client_body_temp_path {root}/temp/body;
    proxy_temp_path {root}/temp/proxy;
    fastcgi_temp_path {root}/temp/fastcgi;
    uwsgi_temp_path {root}/temp/uwsgi;
    scgi_temp_path {root}/temp/scgi;
    {server}
}}
"""

# The server block of the one-site layout.
ONE_SITE = """server {{
        listen 127.0.0.1:{port};
        root {site};
        include {snippet};
    }}"""


def nginx_binary():
    found = shutil.which("nginx") or shutil.which("nginx", path="/usr/sbin:/sbin")
    if found is None:
        if os.environ.get("CI"):
            raise AssertionError("nginx is not installed and CI is set (scripts/install-deps)")
        raise unittest.SkipTest("nginx is not installed (Debian: apt-get install nginx)")
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def archive(list_dir, site):
    """Archives `list_dir` into `site` with its mbox, readable by all (the
    workers of an nginx started as root run as nobody)."""
    old = os.umask(0o022)
    try:
        p = run([ARCHIVER, "-m", list_dir, "-t", SOURCE_DIR / "templates", "-A", site,
                 "-M", site / f"{site.name}.mbox"])
    finally:
        os.umask(old)
    if p.returncode != 0:
        raise AssertionError(f"the archiver failed: {p.stderr.decode()}")


class Server:
    """nginx on a free port of 127.0.0.1 with the http level above and
    `server` (a format string given port, site and snippet) as its one
    server block, in the directory `root`."""

    def __init__(self, root, server, site=""):
        nginx = nginx_binary()
        self.root = root
        (root / "temp").mkdir()
        user = "user nobody nogroup;" if os.geteuid() == 0 else ""
        for attempt in range(5):
            self.port = free_port()
            block = server.format(port=self.port, site=site, snippet=SNIPPET)
            (root / "nginx.conf").write_text(CONFIG.format(root=root, user=user, server=block))
            command = [nginx, "-e", root / "error.log", "-p", root, "-c", root / "nginx.conf"]
            self.check = run([*command, "-t"])
            with open(root / "error.log", "ab") as log:
                self.nginx = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            if self.wait_until_listening():
                return
            self.stop()
        log = (root / "error.log").read_text(errors="replace")
        raise AssertionError(f"nginx did not start:\n{log}")

    def wait_until_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.nginx.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def stop(self):
        if self.nginx.poll() is None:
            self.nginx.terminate()
            try:
                self.nginx.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.nginx.kill()
                self.nginx.wait()

    def get(self, path):
        con = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            con.request("GET", path)
            r = con.getresponse()
            return r.status, r.headers, r.read()
        finally:
            con.close()


class ServedSite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        nginx_binary()
        cls.root = Path(tempfile.mkdtemp(prefix="archiver-nginx-"))
        # The workers of an nginx started as root run as nobody, who must
        # reach the web root, as a web server's user must on a real machine.
        cls.root.chmod(0o755)
        cls.site = cls.root / "site"
        try:
            archive(SOURCE_DIR / "examples" / "list", cls.site)
            (cls.site / "site.mbox").rename(cls.site / "list.mbox")
            # What an interrupted run leaves, and a dot file below a month.
            (cls.site / ".unfinished-run").write_text("1 0\n")
            cls.month = sorted(p.name for p in cls.site.iterdir() if p.is_dir())[0]
            (cls.site / cls.month / ".hidden").write_text("not for the web\n")
            cls.server = Server(cls.root, ONE_SITE, cls.site)
        except BaseException:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def get(self, path):
        return self.server.get(path)

    def test_configuration_without_warning(self):
        self.assertEqual(self.server.check.returncode, 0, self.server.check.stderr)
        self.assertNotIn(b"[warn]", self.server.check.stderr)

    def test_pages_and_copies_with_their_types(self):
        month = self.month
        copies = sorted((self.site / month).glob("*.txt"))
        mail_page = sorted((self.site / month).glob("*.html"))[0].name
        # A copy that is no UTF-8: a server charset would mislabel it.
        raw = [p for p in self.site.rglob("*.txt") if not p.read_bytes().isascii()]
        self.assertTrue(copies and raw, "the example list lost its copies or its 8-bit mails")
        cases = [
            ("/", "index.html", "text/html; charset=utf-8"),
            (f"/{month}/", f"{month}/index.html", "text/html; charset=utf-8"),
            (f"/{month}/date.html", f"{month}/date.html", "text/html; charset=utf-8"),
            (f"/{month}/{mail_page}", f"{month}/{mail_page}", "text/html; charset=utf-8"),
            (f"/{month}/{copies[0].name}", f"{month}/{copies[0].name}", "text/plain"),
            (f"/{raw[0].relative_to(self.site)}", str(raw[0].relative_to(self.site)), "text/plain"),
            ("/list.mbox", "list.mbox", "application/mbox"),
            ("/atom.xml", "atom.xml", "text/xml; charset=utf-8"),
        ]
        for path, file, content_type in cases:
            with self.subTest(path):
                status, headers, body = self.get(path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], content_type)
                self.assertEqual(body, (self.site / file).read_bytes())
                self.assertEqual(headers["Cache-Control"], "no-cache")
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")

    def test_dot_files_are_refused(self):
        paths = ["/.db", "/.unfinished-run", f"/{self.month}/.hidden", "/%2Edb", "//.db",
                 f"/{self.month}/../.db", "/.db-journal"]
        for path in paths:
            with self.subTest(path):
                status, _, body = self.get(path)
                self.assertEqual(status, 403)
                self.assertNotIn(b"SQLite", body)



class HrefParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs = []

    def handle_starttag(self, tag, attrs):
        self.hrefs += [v for k, v in attrs if k in ("href", "src") and v]


class ManyLists(unittest.TestCase):
    """The README's server block for many lists: /var/www holding the sites
    below lists/ and the page of all lists in lists-all/, as the cron and
    systemd recipes make them."""

    @classmethod
    def setUpClass(cls):
        nginx_binary()
        cls.root = Path(tempfile.mkdtemp(prefix="archiver-nginx-"))
        cls.root.chmod(0o755)
        www = cls.root / "www"
        try:
            lists = []
            (www / "lists").mkdir(parents=True)
            for name in ("widgets", "gadgets"):
                shutil.copytree(SOURCE_DIR / "examples" / "list", cls.root / name)
                archive(cls.root / name, www / "lists" / name)
                lists += ["-m", cls.root / name, "-A", www / "lists" / name]
            p = run([ARCHIVER_LISTS, "-t", SOURCE_DIR / "templates", "-o", www / "lists-all", *lists])
            if p.returncode != 0:
                raise AssertionError(f"archiver-lists failed: {p.stderr.decode()}")
            # Whatever else the web root holds is not served.
            (www / "html").mkdir()
            (www / "html" / "index.html").write_text("not an archive\n")
            readme = (SOURCE_DIR / "README.md").read_text()
            section = readme[readme.index("For many lists and the page of all lists"):]
            block = re.search(r"^```nginx\n(.*?)^```", section, re.S | re.M).group(1)
            block = block.replace("{", "{{").replace("}", "}}")
            block = block.replace("listen 80;", "listen 127.0.0.1:{port};")
            block = block.replace("root /var/www;", f"root {www};")
            block = block.replace("include snippets/archive.conf;", "include {snippet};")
            cls.server = Server(cls.root, block)
        except BaseException:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_configuration_without_warning(self):
        self.assertEqual(self.server.check.returncode, 0, self.server.check.stderr)
        self.assertNotIn(b"[warn]", self.server.check.stderr)

    def test_every_link_of_the_lists_page_resolves(self):
        status, headers, _ = self.server.get("/")
        self.assertEqual(status, 302)
        self.assertTrue(headers["Location"].endswith("/lists-all/"), headers["Location"])
        status, headers, body = self.server.get("/lists-all/")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/html; charset=utf-8"))
        parser = HrefParser()
        parser.feed(body.decode())
        links = {urljoin("/lists-all/", h).split("#")[0] for h in parser.hrefs
                 if not re.match(r"[a-z]+:", h)}
        for name in ("widgets", "gadgets"):
            self.assertIn(f"/lists/{name}/index.html", links)
        for link in sorted(links):
            with self.subTest(link):
                status, _, _ = self.server.get(link)
                self.assertEqual(status, 200)

    def test_sites_served_and_the_rest_refused(self):
        cases = [("/lists/widgets/", 200), ("/lists/gadgets/gadgets.mbox", 200),
                 ("/lists/widgets/.db", 403), ("/lists/gadgets/.lock", 403),
                 ("/html/index.html", 404), ("/lists", 404)]
        for path, expected in cases:
            with self.subTest(path):
                status, headers, _ = self.server.get(path)
                self.assertEqual(status, expected)
        _, headers, _ = self.server.get("/lists/gadgets/gadgets.mbox")
        self.assertEqual(headers["Content-Type"], "application/mbox")


if __name__ == "__main__":
    unittest.main()
