#include "pages/page_names.h"

#include <gtest/gtest.h>

#include "base/testing.h"

namespace {

// 2023-05-31 23:30:00 as strftime('%s') reads the stored local text.
constexpr int64_t end_of_may = 1685575800;

TEST(PageNames, MonthFolderIgnoresTheTimeZone) {
  for (const char* tz : {"UTC0", "JST-9", "EST5EDT", "NZST-12"}) {
    SCOPED_TRACE(tz);
    time_zone zone(tz);
    EXPECT_EQ(month_folder(end_of_may), "2023-May");
  }
}

TEST(PageNames, PageStems) {
  EXPECT_EQ(page_stem(1), "000000");
  EXPECT_EQ(page_stem(42), "000041");
  EXPECT_EQ(page_stem(1000000), "999999");
  EXPECT_EQ(page_stem(1000001), "1000000");
  EXPECT_EQ(page_stem(INT64_MAX), "9223372036854775806");
  EXPECT_EQ(page_stem(0), "-00001");
}

}  // namespace
