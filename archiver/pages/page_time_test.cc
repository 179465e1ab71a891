/*
 * Checks that month folders and formatted dates stay the same under four time zones, that an
 * overlong result comes back empty, and how page stems are padded.
 */
#include "pages/page_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace {

// Sets TZ for one test and restores the old value afterwards.
class time_zone {
 public:
  explicit time_zone(const char* tz) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~time_zone() {
    // A TZ that was unset is removed again, not left empty.
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2023-05-31 23:30:00 as strftime('%s') reads the stored local text.
constexpr int64_t end_of_may = 1685575800;

TEST(PageTime, StoredWallClockIgnoresTheTimeZone) {
  for (const char* tz : {"UTC0", "JST-9", "EST5EDT", "NZST-12"}) {
    SCOPED_TRACE(tz);
    time_zone zone(tz);
    // The time is half an hour before midnight, so converting it to JST, nine hours ahead, would
    // give June.
    EXPECT_EQ(month_folder(end_of_may), "2023-May");
    EXPECT_EQ(format_stored_time(end_of_may, "%a, %d %b %Y %H:%M:%S UTC"),
              "Wed, 31 May 2023 23:30:00 UTC");
    EXPECT_EQ(format_stored_time(end_of_may, "%a %b %d %H:%M:%S %Y"), "Wed May 31 23:30:00 2023");
    EXPECT_EQ(format_stored_time(0, "%B %Y"), "January 1970");
  }
}

TEST(PageTime, OverlongResultIsEmpty) {
  EXPECT_EQ(format_stored_time(0, std::string(1100, 'x').c_str()), "");
  EXPECT_EQ(format_stored_time(0, std::string(1023, 'x').c_str()), std::string(1023, 'x'));
}

TEST(PageTime, PageStems) {
  EXPECT_EQ(page_stem(1), "000000");
  EXPECT_EQ(page_stem(42), "000041");
  EXPECT_EQ(page_stem(1000000), "999999");
  // Six digits are a minimum width: mail 1000001 gets seven.
  EXPECT_EQ(page_stem(1000001), "1000000");
}

}  // namespace
