#include "base/stored_time.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
