// The six date layouts, their zones, and dates that fit none.

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdint>
#include <string>

#include "mailparse/mailparse.h"

namespace {

class ParseDate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    mailparse_set_locale(c_locale);
  }
  static void TearDownTestSuite() {
    mailparse_set_locale(nullptr);
    freelocale(c_locale);
  }
  static locale_t c_locale;
};
locale_t ParseDate::c_locale;

// 2025-03-04 00:00:00 UTC.
constexpr int64_t march_4_2025 = 1741046400;
constexpr int64_t hour = 3600;

TEST_F(ParseDate, Layouts) {
  struct {
    const char* value;
    int64_t date;
  } cases[] = {
      // Two-digit years, with the pivot at 69.
      {"Tue, 04 Mar 97 10:00:00 -0500", 857487600},
      {"Sat, 01 Jan 00 00:00:00 +0000", 946684800},
      {"Sun, 31 Dec 68 23:59:59 +0000", 3124223999},
      {"Wed, 01 Jan 69 00:00:00 +0000", -31536000},
      // The usual form, with offsets either side and a trailing comment.
      {"Tue, 4 Mar 2025 10:00:00 +0100", march_4_2025 + 9 * hour},
      {"Tue, 04 Mar 2025 10:00:00 -0830", march_4_2025 + 18 * hour + 30 * 60},
      {"Tue, 4 Mar 2025 10:00:00 +0000 (UTC)", march_4_2025 + 10 * hour},
      {"tuesday, 4 march 2025 10:00:00 +0000", march_4_2025 + 10 * hour},
      {" \t Tue, 4 Mar 2025 10:00:00 +0100", march_4_2025 + 9 * hour},
      // A space in the layout matches any run of white space, or none.
      {"Tue,4 Mar 2025   10:00:00\t+0100", march_4_2025 + 9 * hour},
      // No weekday.
      {"4 Mar 2025 10:00:00 +1030", march_4_2025 - 30 * 60},
      // No seconds.
      {"Tue, 4 Mar 2025 10:00 +0100", march_4_2025 + 9 * hour},
      // No weekday, zone by name.
      {"4 Mar 2025 10:00:00 GMT", march_4_2025 + 10 * hour},
      {"4 Mar 2025 10:00:00 UT", march_4_2025 + 10 * hour},
      {"4 Mar 2025 10:00:00 utc", march_4_2025 + 10 * hour},
      {"4 Mar 2025 10:00:00 EST", march_4_2025 + 15 * hour},
      {"4 Mar 2025 10:00:00 EDT", march_4_2025 + 14 * hour},
      {"4 Mar 2025 10:00:00 CST", march_4_2025 + 16 * hour},
      {"4 Mar 2025 10:00:00 CDT", march_4_2025 + 15 * hour},
      {"4 Mar 2025 10:00:00 MST", march_4_2025 + 17 * hour},
      {"4 Mar 2025 10:00:00 MDT", march_4_2025 + 16 * hour},
      {"4 Mar 2025 10:00:00 PST", march_4_2025 + 18 * hour},
      {"4 Mar 2025 10:00:00 PDT", march_4_2025 + 17 * hour},
      // No zone: the wall clock read as UTC, a zone name being trailing text.
      {"Tue, 4 Mar 2025 10:00:00", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 GMT", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 CET", march_4_2025 + 10 * hour},
      // A numeric zone is a sign and four digits; anything else is trailing
      // text for the layout without zone.
      {"Tue, 4 Mar 2025 10:00:00 +01", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 +01:00", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 Z", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 +0160", march_4_2025 + 10 * hour},
      // The largest year strptime reads.
      {"Fri, 31 Dec 9999 23:59:59 +0000", 253402300799},
  };
  for (const auto& c : cases) {
    parsed_mail m;
    parse_date(c.value, m);
    EXPECT_EQ(m.date, c.date) << c.value;
  }
}

TEST_F(ParseDate, FitsNoLayout) {
  const char* values[] = {
      "next tuesday",
      "",
      "4 Mar 2025 10:00:00 CET",  // zone names beyond the known eleven
      "4 Mar 2025 10:00:00",      // no weekday needs a zone
      "4 Mar 2025 10:00:00 +01",  // nor a short offset
      "Tue, 4 Mar 99999 10:00:00 +0000",
      "Tue, 4 Mar 2025 24:00:00 +0000",
      "Tue, 32 Mar 2025 10:00:00 +0000",
      "Tue, 4 Foo 2025 10:00:00 +0000",
      "2025-03-04T10:00:00Z",
  };
  for (const char* value : values) {
    parsed_mail m;
    m.date = 42;
    testing::internal::CaptureStderr();
    parse_date(value, m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("mailparse_test: invalid date, skipping: ") + value + "\n");
    EXPECT_EQ(m.date, 42) << value;
  }
}

TEST_F(ParseDate, RepeatedHeaderReplacesOnlyWhenItParses) {
  const std::string mail =
      "Date: Tue, 4 Mar 2025 10:00:00 +0000\nDate: garbage\n\n"
      "Date: Tue, 4 Mar 2025 11:00:00 +0000\n";
  parsed_mail m;
  testing::internal::CaptureStderr();
  read_header_block(mail, find_header_bounds(mail)->header_end, mail_header_table, m, nullptr);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.date, march_4_2025 + 10 * hour);

  parse_date(" Tue, 4 Mar 2025 11:00:00 +0000", m);
  EXPECT_EQ(m.date, march_4_2025 + 11 * hour);
}

}  // namespace
