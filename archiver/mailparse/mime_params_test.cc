// Structured header values: media types and parameters in all the forms
// mailers write them.

#include <gtest/gtest.h>

#include "mailparse/mailparse.h"

namespace {

TEST(MimeValueToken, LowerCaseLeadingToken) {
  // The token ends only at a ';' or a blank, so in the next case the trailing carriage return has
  // to count as a blank.
  EXPECT_EQ(mime_value_token(" Text/Plain; charset=x"), "text/plain");
  EXPECT_EQ(mime_value_token("BASE64\r"), "base64");
  EXPECT_EQ(mime_value_token(""), "");
}

TEST(MimeParam, Forms) {
  open_charset_converters();
  struct {
    const char* value;
    const char* name;
    // nullopt means that no such parameter was found, which is not the same as one with an empty
    // value.
    std::optional<std::string> want;
  } cases[] = {
      {"attachment; filename=\"a b.txt\"", "filename", "a b.txt"},
      {"attachment; FileName=plain.diff", "filename", "plain.diff"},
      {"attachment; filename=my file.txt ; size=3", "filename", "my file.txt"},
      {"attachment; filename=\"a;b \\\"c\\\"\"", "filename", "a;b \"c\""},
      {"attachment; filename*=UTF-8''%E2%82%AC%20rates.txt", "filename", "\u20ac rates.txt"},
      {"attachment; filename*0*=ISO-8859-1'fr'caf%E9; filename*1=\".di\";\n filename*2=ff",
       "filename", "caf\u00e9.diff"},
      {"attachment; filename*1=\"two\"; filename*0=\"one-\"", "filename", "one-two"},
      {"attachment; filename=\"plain\"; filename*=us-ascii''extended", "filename", "extended"},
      {"attachment; filename=\"=?ISO-8859-1?Q?caf=E9?=.txt\"", "filename", "caf\u00e9.txt"},
      {"text/plain; name=\"x.patch\"", "filename", std::nullopt},
      {"multipart/mixed;\tboundary=\"==_b\"", "boundary", "==_b"},
      {"attachment; filename", "filename", std::nullopt},
      {"attachment; filename*=x'%ZZ", "filename", "x'%ZZ"},
  };
  // In the three-section case only section 0 is starred, so "caf%E9" alone is percent-decoded. The
  // joined bytes "caf\xE9.diff" are then converted from ISO-8859-1 as a whole. In the last case
  // the value has a single quote mark and "ZZ" is not hexadecimal, so all of it stays as written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(mime_param(c.value, c.name), c.want);
  }
}

}  // namespace
