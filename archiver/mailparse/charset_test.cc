// Conversion of each known character set to UTF-8.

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

TEST(ConvertToUtf8, NoConversion) {
  struct {
    const char* charset;
    std::string in;
  } cases[] = {
      {"UTF-8", "caf\xc3\xa9"},
      {"utf8", "x"},
      {"US-ASCII", "x"},
      {"ascii", "x"},
      {nullptr, "x"},
      // Not among the known character sets, or carrying a suffix.
      {"windows-1250", "x"},
      {"iso-8859-1*fr", "x"},
      {"", "x"},
      // Invalid or incomplete in the named set: the caller keeps the bytes.
      {"SHIFT_JIS", "\x93\xfa\x96"},
      {"EUC-KR", "\xc7"},
      {"ISO-2022-JP", "\x1b\x24\x42\xff\xff"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convert_to_utf8(c.in, c.charset), std::nullopt) << (c.charset ? c.charset : "null");
}

TEST(ConvertToUtf8, AFailedConversionLeavesTheConverterClean) {
  // ISO-2022-JP keeps a shift state: an aborted conversion must not leave
  // the next text read in the shifted set.
  EXPECT_EQ(convert_to_utf8("\x1b\x24\x42\x46\x7c\xff", "ISO-2022-JP"), std::nullopt);
  EXPECT_EQ(convert_to_utf8("FK", "ISO-2022-JP"), "FK");
  EXPECT_EQ(convert_to_utf8("\x1b\x24\x42\x46\x7c", "ISO-2022-JP"), "\xe6\x97\xa5");
  EXPECT_EQ(convert_to_utf8("FK", "ISO-2022-JP"), "FK");
}

}  // namespace
