// The text of HTML parts: what a reader sees, never the markup.

#include <gtest/gtest.h>

#include "mailparse/mailparse.h"

namespace {

// Each row is compared with the whole result of html_to_text, so blank lines, the spaces between
// words and the final line feed are part of what is checked. A row without visible text expects an
// empty string, not a lone line feed.
TEST(HtmlToText, ReaderVisibleText) {
  struct {
    const char* html;
    const char* want;
  } cases[] = {
      {"<html><head><title>T</title><style>p{color:red}</style></head>"
       "<body><script>alert(1)</script><!-- note --><p>Hello <b>world</b>,</p>"
       "<p>see <a href=\"https://example.org/x?a=1&amp;b=2\">the page</a> and "
       "<img src=\"cid:1\" alt=\"a chart\"><img src=\"http://t.example/pixel\"></p></body></html>",
       "Hello world,\n\nsee the page <https://example.org/x?a=1&b=2> and [a chart]\n"},
      {"<div>one</div><div>two<br>three<br><br><br>four</div>", "one\ntwo\nthree\n\nfour\n"},
      {"<p>  spaced \n\t text  </p>", "spaced text\n"},
      {"<pre>  keep\n    this</pre>after", "  keep\n    this\n\nafter\n"},
      {"<p>me</p><blockquote><p>you said</p><blockquote>they said</blockquote></blockquote>",
       "me\n\n> you said\n\n> > they said\n"},
      {"<ul><li>a<li>b</ul>", "- a\n- b\n"},
      {"<a href=\"https://example.org/\">https://example.org/</a>", "https://example.org/\n"},
      {"<a href=\"javascript:alert(1)\">click</a>", "click\n"},
      {"<a href=\"mailto:ann@example.org\">ann@example.org</a>", "ann@example.org\n"},
      {"caf&eacute; &lt;tag&gt;", "caf\u00e9 <tag>\n"},
      {"<p>unclosed <b>bold <i>both", "unclosed bold both\n"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc\n"},
      {"<script>only a script</script>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT_EQ, so a failure can be told apart only by the HTML that this
    // trace adds to it.
    SCOPED_TRACE(c.html);
    EXPECT_EQ(html_to_text(c.html), c.want);
  }
}

TEST(HtmlToText, DeepNesting) {
  std::string html;
  for (int i = 0; i < 200; ++i) html += "<div>";
  // None of the 200 divs is closed, and the empty levels must add no blank lines around the word.
  EXPECT_EQ(html_to_text(html + "deep"), "deep\n");
  // Past the parser's own depth bound the result is defined, and never markup.
  for (int i = 0; i < 100000; ++i) html += "<div>";
  // The string still holds the first 200 divs, so this input is 100200 levels deep. Only the
  // absence of markup is checked; whether "deep" survives is left open.
  EXPECT_EQ(html_to_text(html + "deep").find('<'), std::string::npos);
}

}  // namespace
