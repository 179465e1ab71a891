/*
 * Encodes a table of texts, each with its own set of extra kept bytes, and compares the whole
 * output string.
 */
#include "base/percent_encode.h"

#include <gtest/gtest.h>

TEST(PercentEncode, KeepsUnreservedAndTheBytesAskedFor) {
  struct encode_case {
    std::string_view text;
    std::string_view also_kept;
    std::string_view encoded;
  };
  using namespace std::string_view_literals;
  const encode_case cases[] = {
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b/c?d#e%f", "", "a%20b%2Fc%3Fd%23e%25f"},
      {"a b/c", "/", "a%20b/c"},
      {"x@y.org", "@", "x@y.org"},
      // NUL is never kept, even when asked for, nor are bytes above 0x7F.
      {"a\0b"sv, "\0"sv, "a%00b"},
      {"\xc3\xa9\xff", "", "%C3%A9%FF"},
      {"<\"'>", "", "%3C%22%27%3E"},
  };
  for (const encode_case& c : cases) {
    // Starting from a filled string shows that the function appends and leaves what was there
    // before.
    std::string out = "prefix:";
    percent_encode(out, c.text, c.also_kept);
    EXPECT_EQ(out, "prefix:" + std::string(c.encoded)) << c.text;
  }
}
