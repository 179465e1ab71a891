// The date layouts, their zones, dates that fit none, Received: headers
// and the time a mail is filed under.

#include <gtest/gtest.h>
#include <locale.h>
#include <time.h>

#include <cstdint>
#include <optional>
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
      // Two-digit years, with the pivot at 50.
      {"Tue, 04 Mar 97 10:00:00 -0500", 857487600},
      {"Sat, 01 Jan 00 00:00:00 +0000", 946684800},
      {"Fri, 31 Dec 49 23:59:59 +0000", 2524607999},
      {"Sun, 01 Jan 50 00:00:00 +0000", -631152000},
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
      // A known zone name after a weekday; no zone, or a name not known:
      // the wall clock read as UTC, the name being trailing text.
      {"Tue, 4 Mar 2025 10:00:00 GMT", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 EDT", march_4_2025 + 14 * hour},
      {"Tue, 4 Mar 2025 10:00:00 pst", march_4_2025 + 18 * hour},
      {"Tue, 4 Mar 2025 10:00:00", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 CET", march_4_2025 + 10 * hour},
      // Two-digit years without a weekday, as with one.
      {"4 Mar 25 10:00:00 +0100", march_4_2025 + 9 * hour},
      {"1 Jan 97 10:00:00 GMT", 852112800},
      // The asctime form, day padded with a space or not.
      {"Thu Nov  1 11:19:12 2001", 1004613552},
      {"Mon Nov 26 01:55:03 2001", 1006739703},
      // A numeric zone is a sign and four digits; anything else is trailing
      // text for the layout without zone.
      {"Tue, 4 Mar 2025 10:00:00 +01", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 +01:00", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 Z", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 +0160", march_4_2025 + 10 * hour},
      // The first and last instants stored: years 1 to 9999 less two days
      // at either end, so that no time zone moves a stored date out of them.
      {"Mon, 03 Jan 0001 00:00:00 +0000", -62135424000},
      {"Wed, 29 Dec 9999 23:59:59 +0000", 253402127999},
      {"Sat, 1 Jan 1000 12:00:00 +0000", -30610180800},
      // The usual layout in any case, with a day name that is not the
      // date's, a day past the month's end and a leap second: read as the
      // general layouts read them.
      {"TUE, 04 MAR 2025 10:00:00 +0100", march_4_2025 + 9 * hour},
      {"Fri, 4 Mar 2025 10:00:00 +0000", march_4_2025 + 10 * hour},
      {"Mon, 31 Feb 2025 10:00:00 +0000", march_4_2025 - 24 * hour + 10 * hour},
      {"Tue, 4 Mar 2025 09:59:60 +0000", march_4_2025 + 10 * hour},
      {"Tue, 4 Mar 2025 10:00:00 +0000x", march_4_2025 + 10 * hour},
  };
  for (const auto& c : cases) {
    parsed_mail m;
    parse_date(c.value, m);
    EXPECT_EQ(m.date, c.date) << c.value;
  }
}

// Every layout with the year written in two, three and four digits: two
// digits are 2000-2049 below 50 and 1950-1999 from 50, three are years after
// 1900, four the year itself.
TEST_F(ParseDate, YearsInEveryLayout) {
  // {Y} stands for the year; each layout's wall clock is 30 Oct, 13:19:38
  // (13:19:00 without seconds) at the offset given.
  const struct {
    const char* layout;
    int64_t offset;  // seconds east of UTC
  } layouts[] = {
      {"Fri, 30 Oct {Y} 13:19:38 +0000", 0},
      {"Fri, 30 Oct {Y} 13:19:38 -0130", -5400},
      {"Fri, 30 Oct {Y} 13:19:38 GMT", 0},
      {"Fri, 30 Oct {Y} 13:19:38 EDT", -4 * hour},
      {"Fri, 30 Oct {Y} 13:19:38", 0},
      {"Fri, 30 Oct {Y} 13:19 +0100", hour},
      {"30 Oct {Y} 13:19:38 +0200", 2 * hour},
      {"30 Oct {Y} 13:19:38 GMT", 0},
      {"30 Oct {Y} 13:19:38 pst", -8 * hour},
      {"Fri Oct 30 13:19:38 {Y}", 0},
      {"Fri,  30  Oct  {Y}  13:19:38  GMT", 0},
  };
  const struct {
    const char* written;
    int year;
  } years[] = {
      {"20", 2020}, {"00", 2000}, {"0", 2000},    {"49", 2049},   {"50", 1950},
      {"97", 1997}, {"99", 1999}, {"120", 2020},  {"097", 1997},  {"999", 2899},
      {"2020", 2020}, {"1997", 1997}, {"0097", 97}, {"0020", 20},
  };
  for (const auto& l : layouts) {
    for (const auto& y : years) {
      std::string value = l.layout;
      value.replace(value.find("{Y}"), 3, y.written);
      struct tm tm = {};
      tm.tm_year = y.year - 1900;
      tm.tm_mon = 9;
      tm.tm_mday = 30;
      tm.tm_hour = 13;
      tm.tm_min = 19;
      tm.tm_sec = value.find(":38") != std::string::npos ? 38 : 0;
      parsed_mail m;
      parse_date(value, m);
      EXPECT_EQ(m.date, static_cast<int64_t>(timegm(&tm)) - l.offset) << value;
    }
  }
  // Extra blanks after "Date:" in a header block.
  const std::string mail = "Date:   Fri, 30 Oct 20 13:19:38 GMT\n\nbody\n";
  parsed_mail m;
  read_header_block(mail, find_header_bounds(mail)->header_end, mail_header_table, m, nullptr);
  EXPECT_EQ(m.date, 1604063978);  // 2020-10-30 13:19:38 UTC
}

TEST_F(ParseDate, FitsNoLayout) {
  const char* values[] = {
      "next tuesday",
      "",
      "4 Mar 2025 10:00:00 CET",  // zone names beyond the known eleven
      "4 Mar 2025 10:00:00",      // no weekday needs a zone
      "4 Mar 2025 10:00:00 +01",  // nor a short offset
      "Tue, 4 Mar 99999 10:00:00 +0000",
      "Tue, 4 Mar 02025 10:00:00 +0000",
      "Tue, 4 Mar 10:00:00 +0000",
      "Tue, 4 Mar 2025 24:00:00 +0000",
      "Tue, 32 Mar 2025 10:00:00 +0000",
      "Tue, 4 Foo 2025 10:00:00 +0000",
      "2025-03-04T10:00:00Z",
      // Outside the years that can be stored, as written or once the zone
      // is applied.
      "Sat, 01 Jan 0000 00:00:00 +0000",
      "Mon, 01 Jan 0001 00:30:00 +0100",
      "Mon, 02 Jan 0001 23:59:59 +0000",
      "Fri, 31 Dec 9999 23:00:00 -0100",
      "Thu, 30 Dec 9999 00:00:00 +0000",
  };
  for (const char* value : values) {
    parsed_mail m;
    m.date = 42;  // an earlier Date: that parsed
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

// The topmost Received: header whose date parses, whichever comes first in
// the block, Date: or Received:; no warning for those that do not parse.
TEST_F(ParseDate, ReceivedHeaders) {
  struct {
    const char* what;
    std::string headers;
    std::optional<int64_t> received;
  } cases[] = {
      {"the topmost of two",
       "Received: from a by list.example.org; Tue, 4 Mar 2025 11:00:00 +0000\n"
       "Received: from b by a; Tue, 4 Mar 2025 10:00:00 +0000\n",
       march_4_2025 + 11 * hour},
      {"one whose date fits no layout is skipped",
       "Received: from a by b; yesterday\n"
       "Received: from c by a; Tue, 4 Mar 2025 10:00:00 +0100\n"
       "Received: from d by c; Tue, 4 Mar 2025 08:00:00 +0000\n",
       march_4_2025 + 9 * hour},
      {"the date is after the last ';', on a folded line",
       "Received: from a (helo; x) by b with SMTP id 42;\n\tTue, 4 Mar 2025 10:00:00 +0000 (UTC)\n",
       march_4_2025 + 10 * hour},
      {"after a Date: that fits no layout", "Date: soon\nreceived: by b; 4 Mar 2025 10:00:00 GMT\n",
       march_4_2025 + 10 * hour},
      {"out of range", "Received: by b; Sat, 01 Jan 0000 00:00:00 +0000\n", std::nullopt},
      {"no ';'", "Received: by b Tue, 4 Mar 2025 10:00:00 +0000\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string mail = c.headers + "\nbody\n";
    parsed_mail m;
    testing::internal::CaptureStderr();
    read_header_block(mail, find_header_bounds(mail)->header_end, mail_header_table, m, nullptr);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.received_date, c.received) << c.what;
    EXPECT_EQ(warnings.find("yesterday"), std::string::npos) << c.what;
  }
}

TEST_F(ParseDate, MailTimeFallsBackFromDateToReceivedToTheFile) {
  const int64_t file_time = march_4_2025 + 12 * hour;
  parsed_mail m;
  EXPECT_EQ(mail_time(m, file_time), file_time);
  // A file time in the future is kept; one that cannot be stored is not.
  EXPECT_EQ(mail_time(m, 253402127999), 253402127999);
  EXPECT_EQ(mail_time(m, 253402300799), 0);
  EXPECT_EQ(mail_time(m, -62135596800), 0);
  m.received_date = march_4_2025 + 11 * hour;
  EXPECT_EQ(mail_time(m, file_time), march_4_2025 + 11 * hour);
  m.date = march_4_2025;
  EXPECT_EQ(mail_time(m, file_time), march_4_2025);
  // A date of second 0 is a date like any other.
  m.date = 0;
  EXPECT_EQ(mail_time(m, file_time), 0);
}

}  // namespace
