"""The site served by nginx with the shipped configuration
(examples/nginx.conf): the example list archived into a temporary web root,
nginx started on a free port of 127.0.0.1, and each kind of file fetched.
Pages and raw copies must come with their types (copies without a charset,
even when the server sets one for text/plain), and no dot file (the database,
the record of an unfinished run, any other) may be served however its path is
spelled. Skips when nginx is missing, except under CI."""

import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from e2e import ARCHIVER, SOURCE_DIR, run

SNIPPET = SOURCE_DIR / "examples" / "nginx.conf"

# The http level that the snippet is included under: Debian's types, and a
# charset for text/plain set for the whole server, which the copies must not
# get.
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
    charset_types text/html text/plain;
    access_log off;
    client_body_temp_path {root}/temp/body;
    proxy_temp_path {root}/temp/proxy;
    fastcgi_temp_path {root}/temp/fastcgi;
    uwsgi_temp_path {root}/temp/uwsgi;
    scgi_temp_path {root}/temp/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {site};
        include {snippet};
    }}
}}
"""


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


class ServedSite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        nginx = nginx_binary()
        cls.root = Path(tempfile.mkdtemp(prefix="archiver-nginx-"))
        # The workers of an nginx started as root run as nobody, who must
        # reach the web root, as a web server's user must on a real machine.
        cls.root.chmod(0o755)
        cls.site = cls.root / "site"
        old = os.umask(0o022)
        try:
            p = run([ARCHIVER, "-m", SOURCE_DIR / "examples" / "list", "-t", SOURCE_DIR / "templates",
                     "-A", cls.site, "-M", cls.site / "list.mbox"])
        finally:
            os.umask(old)
        if p.returncode != 0:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise AssertionError(f"the archiver failed: {p.stderr.decode()}")
        # What an interrupted run leaves, and a dot file below a month.
        (cls.site / ".unfinished-run").write_text("1 0\n")
        cls.month = sorted(p.name for p in cls.site.iterdir() if p.is_dir())[0]
        (cls.site / cls.month / ".hidden").write_text("not for the web\n")

        (cls.root / "temp").mkdir()
        user = "user nobody nogroup;" if os.geteuid() == 0 else ""
        for attempt in range(5):
            cls.port = free_port()
            (cls.root / "nginx.conf").write_text(CONFIG.format(
                root=cls.root, user=user, port=cls.port, site=cls.site, snippet=SNIPPET))
            with open(cls.root / "error.log", "ab") as log:
                cls.nginx = subprocess.Popen(
                    [nginx, "-e", cls.root / "error.log", "-p", cls.root, "-c", cls.root / "nginx.conf"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            if cls.wait_until_listening():
                return
            cls.stop_nginx()
        log = (cls.root / "error.log").read_text(errors="replace")
        shutil.rmtree(cls.root, ignore_errors=True)
        raise AssertionError(f"nginx did not start:\n{log}")

    @classmethod
    def wait_until_listening(cls):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if cls.nginx.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", cls.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    @classmethod
    def stop_nginx(cls):
        if cls.nginx.poll() is None:
            cls.nginx.terminate()
            try:
                cls.nginx.wait(timeout=10)
            except subprocess.TimeoutExpired:
                cls.nginx.kill()
                cls.nginx.wait()

    @classmethod
    def tearDownClass(cls):
        cls.stop_nginx()
        shutil.rmtree(cls.root, ignore_errors=True)

    def get(self, path):
        con = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            con.request("GET", path)
            r = con.getresponse()
            return r.status, r.headers, r.read()
        finally:
            con.close()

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


if __name__ == "__main__":
    unittest.main()
