// The HTML the archiver builds from a mail's text: links and quote levels,
// and nothing of the text unescaped.

#include "pages/content_html.h"

#include <gtest/gtest.h>

namespace {

// Begins with the quote that closes href and ends with the '>' of the opening tag, so that link()
// can put the address on both sides of it.
constexpr char rel[] = "\" rel=\"nofollow noopener noreferrer\">";

// Takes the address already escaped, since it is copied as it stands into both the attribute and
// the link's text.
std::string link(const std::string& url) { return "<a href=\"" + url + rel + url + "</a>"; }

TEST(ContentHtml, Links) {
  struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"see https://example.org/a?b=1&c=2.",
       "see " + link("https://example.org/a?b=1&amp;c=2") + "."},
      {"(http://example.org/x)", "(" + link("http://example.org/x") + ")"},
      {"http://en.example.org/wiki/Foo_(bar), ok",
       link("http://en.example.org/wiki/Foo_(bar)") + ", ok"},
      {"<ftp://ftp.example.org/pub/>", "&lt;" + link("ftp://ftp.example.org/pub/") + "&gt;"},
      {"HTTPS://Example.ORG/", link("HTTPS://Example.ORG/")},
      {"a 'http://example.org/q'!", "a &#39;" + link("http://example.org/q") + "&#39;!"},
      {"x\"http://e.org/\"onmouseover=alert(1)",
       "x&quot;" + link("http://e.org/") + "&quot;onmouseover=alert(1)"},
      {"javascript:alert(1) mailto:a@b.org http:// https://.",
       "javascript:alert(1) mailto:a@b.org http:// https://."},
      {"xhttp://example.org/ not a link", "xhttp://example.org/ not a link"},
      {"two http://a.org and http://b.org\n",
       "two " + link("http://a.org") + " and " + link("http://b.org") + "\n"},
      {"\xe8\xa7\x81https://e.org/a\xe3\x80\x82",
       "\xe8\xa7\x81" + link("https://e.org/a") + "\xe3\x80\x82"},
      // A "://" inside an address starts no second one; one with no
      // scheme before it, or a letter before the scheme, starts none.
      {"http://a.org/?u=http://b.org", link("http://a.org/?u=http://b.org")},
      {"x://y ftp:/z 1https://a.org FTP://e.org",
       "x://y ftp:/z 1https://a.org " + link("FTP://e.org")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(content_html(c.text), c.want);
  }
}

// ">>" and "> >" both count as level 2 and share one span. Twelve '>' are capped to q9, though all
// twelve are still shown. The last line has no line feed, so its span is closed only after the
// loop over the lines.
TEST(ContentHtml, QuoteLevels) {
  const std::string text =
      "I agree.\n"
      "> first\n"
      ">> second, http://e.org/\n"
      "> > still second\n"
      "> back\n"
      "\n"
      ">>>>>>>>>>>> deep\n"
      "a > b is no quote\n"
      ">last";
  const std::string want =
      "I agree.\n"
      "<span class=\"quote q1\">&gt; first\n</span>"
      "<span class=\"quote q2\">&gt;&gt; second, " +
      link("http://e.org/") +
      "\n&gt; &gt; still second\n</span>"
      "<span class=\"quote q1\">&gt; back\n</span>"
      "\n"
      "<span class=\"quote q9\">&gt;&gt;&gt;&gt;&gt;&gt;&gt;&gt;&gt;&gt;&gt;&gt; deep\n</span>"
      "a &gt; b is no quote\n"
      "<span class=\"quote q1\">&gt;last</span>";
  EXPECT_EQ(content_html(text), want);
}

TEST(ContentHtml, EscapesLikeTheEscapingHook) {
  // The controls 01 and 7f and the two-byte U+0085 each become one U+FFFD, while the no-break
  // space, tab, carriage return and line feed pass unchanged.
  EXPECT_EQ(content_html(std::string("a&b<c>\x01\x7f\xc2\x85\xc2\xa0\t\r\n", 15)),
            "a&amp;b&lt;c&gt;\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xc2\xa0\t\r\n");
  EXPECT_EQ(content_html(""), "");
}

}  // namespace
