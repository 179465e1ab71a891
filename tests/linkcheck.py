"""A small link checker for a generated site: every relative link of every
HTML page below a root must name a file that exists below that root."""

import html.parser
import os
from pathlib import Path
from urllib.parse import unquote, urlsplit


class _Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("href", "src") and value is not None:
                self.links.append(value)


def page_links(page):
    """The href and src values of one HTML file, in document order."""
    parser = _Links()
    parser.feed(Path(page).read_bytes().decode("utf-8", "replace"))
    parser.close()
    return parser.links


def check_site(root):
    """Checks every relative link of every *.html file below root. Returns
    (links checked, broken) where broken lists (page, link) pairs whose
    target is missing or lies outside root. Links with a scheme or a host
    (http:, mailto:, //host) and bare fragments are not checked."""
    root = Path(root).resolve()
    checked = 0
    broken = []
    for page in sorted(root.rglob("*.html")):
        for link in page_links(page):
            parts = urlsplit(link)
            if parts.scheme or parts.netloc or not parts.path:
                continue
            checked += 1
            target = Path(os.path.normpath(page.parent / unquote(parts.path)))
            if not target.is_relative_to(root) or not target.is_file():
                broken.append((str(page.relative_to(root)), link))
    return checked, broken
