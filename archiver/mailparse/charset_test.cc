// Conversion of mail texts to well-formed UTF-8.

#include <gtest/gtest.h>

#include <string>

#include "mailparse/mailparse.h"

namespace {

// Every test of this program may convert: the converters are opened once,
// as the run opens them before confinement.
class charset_converters : public ::testing::Environment {
 public:
  void SetUp() override { open_charset_converters(); }
};
[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new charset_converters);

TEST(ConvertToUtf8, EveryKnownCharset) {
  struct {
    const char* charset;
    std::string in, utf8;
  } cases[] = {
      {"ISO-8859-1", "\x63\x61\x66\xe9", "\x63\x61\x66\xc3\xa9"},
      {"ISO-8859-2", "\xa3\xf3\x64\xbc", "\xc5\x81\xc3\xb3\x64\xc5\xba"},
      {"ISO-8859-15", "\xa4\x75\x72\x6f", "\xe2\x82\xac\x75\x72\x6f"},
      {"WINDOWS-1252", "\x93\x71\x75\x6f\x74\x65\x64\x94",
       "\xe2\x80\x9c\x71\x75\x6f\x74\x65\x64\xe2\x80\x9d"},
      {"WINDOWS-1251", "\xcf\xf0\xe8\xe2\xe5\xf2",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"EUC-JP", "\xc6\xfc\xcb\xdc", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"SHIFT_JIS", "\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"ISO-2022-JP", "\x1b\x24\x42\x46\x7c\x4b\x5c\x1b\x28\x42", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"GB2312", "\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87"},
      {"GBK", "\xd6\xd0\xce\xc4", "\xe4\xb8\xad\xe6\x96\x87"},
      {"BIG5", "\xa4\xa4\xa4\xe5", "\xe4\xb8\xad\xe6\x96\x87"},
      {"EUC-KR", "\xc7\xd1\xb1\xb9", "\xed\x95\x9c\xea\xb5\xad"},
      // The lookup ignores case.
      {"iso-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"Shift_JIS", "\x93\xfa", "\xe6\x97\xa5"},
      {"koi8-r", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_to_utf8(c.in, c.charset), c.utf8) << c.charset;
}

TEST(ConvertToUtf8, AnyCharsetThatIconvKnows) {
  struct {
    const char* charset;
    std::string in, utf8;
  } cases[] = {
      // Turkish: s and i with cedilla and without dot.
      {"windows-1254", "\xfe\xfd\xf0", "\xc5\x9f\xc4\xb1\xc4\x9f"},
      {"ISO-8859-7", "\xe1\xe2", "\xce\xb1\xce\xb2"},
      {"UTF-7", "+AOk-t+AOk-", "\xc3\xa9t\xc3\xa9"},
      // Labels of mailers that iconv knows under another name.
      {"ks_c_5601-1987", "\xc7\xd1", "\xed\x95\x9c"},
      {"X-GBK", "\x81\x40", "\xe4\xb8\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_to_utf8(c.in, c.charset), c.utf8) << c.charset;
}

TEST(ConvertToUtf8, TextReadAsUtf8) {
  struct {
    const char* charset;
    std::string in, utf8;
  } cases[] = {
      {"UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"utf8", "x", "x"},
      {"US-ASCII", "x", "x"},
      {"ascii", "x", "x"},
      {nullptr, "caf\xc3\xa9", "caf\xc3\xa9"},
      // Names iconv does not know, one carrying a language suffix, and ones
      // that would ask iconv for more than a conversion.
      {"x-unknown-42", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"iso-8859-1*fr", "x", "x"},
      {"", "x", "x"},
      {"ISO-8859-1//TRANSLIT", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"UTF-8//IGNORE",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      // Bytes that are not UTF-8 in a text that claims it, or names none.
      {"UTF-8", "\xc0\xaf|\xed\xa0\x80|\xff",
       "\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd"},
      {"us-ascii", "caf\xe9", "caf\xef\xbf\xbd"},
      {"x-unknown-42", "caf\xe9", "caf\xef\xbf\xbd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convert_to_utf8(c.in, c.charset), c.utf8) << (c.charset ? c.charset : "null");
}

TEST(ConvertToUtf8, InvalidBytesOfTheSetBecomeReplacements) {
  struct {
    const char* charset;
    std::string in, utf8;
  } cases[] = {
      // A character cut by the end, a byte that starts nothing, and the text
      // after an invalid byte still converted.
      {"SHIFT_JIS", "\x93\xfa\x96", "\xe6\x97\xa5\xef\xbf\xbd"},
      {"EUC-KR", "\xc7", "\xef\xbf\xbd"},
      {"ISO-2022-JP", "\x1b\x24\x42\xff\xff", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"WINDOWS-1252", "a\x81\x93q\x94", "a\xef\xbf\xbd\xe2\x80\x9cq\xe2\x80\x9d"},
      {"GB2312", "\xd6\xd0\xff\xce\xc4", "\xe4\xb8\xad\xef\xbf\xbd\xe6\x96\x87"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert_to_utf8(c.in, c.charset), c.utf8) << c.charset;
}

TEST(ConvertToUtf8, AFailedConversionLeavesTheConverterClean) {
  // ISO-2022-JP keeps a shift state: a conversion that met an invalid byte
  // must not leave the next text read in the shifted set.
  EXPECT_EQ(convert_to_utf8("\x1b\x24\x42\x46\x7c\xff", "ISO-2022-JP"), "\xe6\x97\xa5\xef\xbf\xbd");
  EXPECT_EQ(convert_to_utf8("FK", "ISO-2022-JP"), "FK");
  EXPECT_EQ(convert_to_utf8("\x1b\x24\x42\x46\x7c", "ISO-2022-JP"), "\xe6\x97\xa5");
  EXPECT_EQ(convert_to_utf8("FK", "ISO-2022-JP"), "FK");
}

TEST(ConvertToUtf8, OutputLongerThanAnyFixedBound) {
  // A text that grows past twice its size in UTF-8: the output area grows.
  const std::string in(5000, '\xa4');  // ISO-8859-15's euro sign
  std::string euros;
  for (int i = 0; i < 5000; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(convert_to_utf8(in, "ISO-8859-15"), euros);
}

}  // namespace
