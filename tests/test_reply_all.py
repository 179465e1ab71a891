"""Who a mail was addressed to, end to end: To and Cc with their names, the
Date as sent and the parent id that the archive lacks on the mail page; the
reply link that goes to the list, the author and everyone addressed, with
In-Reply-To and References, read back by Python's email package as the head
a mail program would make from it."""

import email
import email.policy
import html
import os
import re
import unittest
from urllib.parse import unquote, urlsplit

from e2e import WorkspaceTest

# A mail page printing the head's new keys, one per line, and the link.
HEAD_TPL = """<html><body><pre>
{{#each:a=to}}to={{a.name}}|{{a.email}}
{{/each}}{{#each:a=cc}}cc={{a.name}}|{{a.email}}
{{/each}}date_sent={{date_sent}}
date_shifted={{date_shifted}}
date={{date}}
missing_parent={{missing_parent}}
</pre><a href="{{reply_mailto}}">reply</a></body></html>
"""


def mailto_head(link):
    """The head a mail program makes of a mailto: link (RFC 6068): the
    address as To, every hfield as a header field."""
    parts = urlsplit(link)
    assert parts.scheme == "mailto", link
    lines = [f"To: {unquote(parts.path)}"]
    for field in parts.query.split("&"):
        name, _, value = field.partition("=")
        lines.append(f"{unquote(name)}: {unquote(value)}")
    return email.message_from_string("\n".join(lines) + "\n\n", policy=email.policy.default)


class ReplyToAll(WorkspaceTest):
    def setUp(self):
        super().setUp()
        for name, text in (("mail.tpl", HEAD_TPL), ("monthly_index.tpl", "m"),
                           ("monthly_by_date_index.tpl", "d"), ("monthly_by_author_index.tpl", "a"),
                           ("main_index.tpl", "i"), ("empty.tpl", "e")):
            self.ws.template(name, text)
        self.ws.write("list/control/listaddress", "dev@example.org\n")

    def page(self, n, head):
        self.ws.add_mail(n, head + "\n\nbody\n")
        p = self.ws.archiver(env={**os.environ, "TZ": "UTC"})
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        text = (self.ws.out / "2023-May" / f"{n - 1:06d}.html").read_text()
        keys = {}
        for k, v in re.findall(r"^(\w+)=(.*)$", text, re.M):
            keys.setdefault(k, []).append(html.unescape(v))
        link = re.search(r'<a href="([^"]*)">reply</a>', text)
        return keys, html.unescape(link.group(1)) if link else None

    def test_cc_names_everyone_addressed_and_the_thread(self):
        keys, link = self.page(1, "\n".join([
            "From: Ann <ann@x.org>",
            'To: dev@example.org, "Doe, Jane" <jane@y.org>',
            "Cc: =?utf-8?q?J=C3=B6rg?= <joerg@z.org>, DEV@Example.org, ann@x.org,",
            " carl@w.org (Carl)",
            "Date: Mon, 01 May 2023 12:00:00 +0200",
            "Message-ID: <m2@x>",
            "References: <m0@x>", "\t<m1@x>",
            "In-Reply-To: <m1@x>",
            "Subject: [dev] patch", "Bcc: hidden@x",
        ]))
        self.assertEqual(keys["to"], ["{{a.name}}|dev_at_example.org", "Doe, Jane|jane_at_y.org"])
        self.assertEqual(keys["cc"], ["J\u00f6rg|joerg_at_z.org", "{{a.name}}|DEV_at_Example.org",
                                      "{{a.name}}|ann_at_x.org", "{{a.name}}|carl_at_w.org"])
        self.assertEqual(keys["date_sent"], ["Mon, 01 May 2023 12:00:00 +0200"])
        self.assertEqual(keys["date_shifted"], ["true"])
        self.assertEqual(keys["date"], ["Mon, 01 May 2023 10:00:00 UTC"])
        self.assertEqual(keys["missing_parent"], ["m1@x"])
        head = mailto_head(link)
        self.assertEqual(head["To"], "dev@example.org")
        self.assertEqual([a.addr_spec for a in head["Cc"].addresses],
                         ["ann@x.org", "jane@y.org", "joerg@z.org", "carl@w.org"])
        self.assertEqual(head["In-Reply-To"], "<m2@x>")
        self.assertEqual(head["References"].split(), ["<m0@x>", "<m1@x>", "<m2@x>"])
        self.assertEqual(head["Subject"], "Re: [dev] patch")
        self.assertIsNone(head["Bcc"])

    def test_a_mail_sent_in_utc_to_the_list_alone(self):
        keys, link = self.page(1, "\n".join([
            "From: dev@example.org", "To: dev@example.org",
            "Date: Mon, 01 May 2023 12:00:00 +0000", "Message-ID: <solo@x>", "Subject: Re: hi"]))
        self.assertEqual(keys["date_shifted"], ["false"])
        self.assertEqual(keys["missing_parent"], ["{{missing_parent}}"])
        head = mailto_head(link)
        self.assertIsNone(head["Cc"])
        self.assertEqual(head["References"], "<solo@x>")
        self.assertEqual(head["Subject"], "Re: hi")


if __name__ == "__main__":
    unittest.main()
