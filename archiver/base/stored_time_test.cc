#include "base/stored_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/testing.h"

namespace {

// 2023-05-31 23:30:00 as strftime('%s') reads the stored local text.
constexpr int64_t end_of_may = 1685575800;

TEST(StoredTime, StoredWallClockIgnoresTheTimeZone) {
  for (const char* tz : {"UTC0", "JST-9", "EST5EDT", "NZST-12"}) {
    SCOPED_TRACE(tz);
    time_zone zone(tz);
    EXPECT_EQ(format_stored_time(end_of_may, "%a, %d %b %Y %H:%M:%S UTC"),
              "Wed, 31 May 2023 23:30:00 UTC");
    EXPECT_EQ(format_stored_time(end_of_may, "%a %b %d %H:%M:%S %Y"), "Wed May 31 23:30:00 2023");
    EXPECT_EQ(format_stored_time(0, "%B %Y"), "January 1970");
  }
}

TEST(StoredTime, OverlongResultIsEmpty) {
  EXPECT_EQ(format_stored_time(0, std::string(1100, 'x').c_str()), "");
  EXPECT_EQ(format_stored_time(0, std::string(1023, 'x').c_str()), std::string(1023, 'x'));
}

// The dates made by arithmetic equal strftime's on the edges of the years
// they cover, around leap days and centuries, before 1970 and after, and
// beyond them, where strftime makes them.
TEST(StoredTime, DatesAndMonthsAsStrftimeMakesThem) {
  std::vector<int64_t> moments = {0, -1, 1, 86399, 86400, -86400, -86401, end_of_may,
                                  951782400,     // 2000-02-29
                                  4107456000,    // 2100-02-28
                                  -2203891200,   // 1900-02-28
                                  -30610224000,  // 1000-01-01, the first second covered
                                  -30610224001, 253402300799, 253402300800,  // the last, beyond
                                  -62167219200,  // 0000-01-01
                                  INT64_MAX, INT64_MIN + 1};
  // Every 13th day (all weekdays, months and years' lengths) from before the
  // first year covered to after the last, each at another second of its day.
  for (int64_t day = -354380; day <= 2932905; day += 13) moments.push_back(day * 86400 + day % 86400);
  for (const int64_t s : moments) {
    SCOPED_TRACE(s);
    ASSERT_EQ(stored_date_text(s), format_stored_time(s, "%a, %d %b %Y %H:%M:%S UTC"));
    ASSERT_EQ(stored_month_text(s), format_stored_time(s, "%Y-%B"));
  }
  EXPECT_EQ(stored_date_text(end_of_may), "Wed, 31 May 2023 23:30:00 UTC");
  EXPECT_EQ(stored_month_text(951782400), "2000-February");
}

}  // namespace
