/*
 * Compares folder, stem and month page names with exact strings, including numbers at the edges of
 * the stem's padding.
 */
#include "pages/page_names.h"

#include <gtest/gtest.h>

#include "base/testing.h"

namespace {

// 2023-05-31 23:30:00 as strftime('%s') reads the stored local text.
constexpr int64_t end_of_may = 1685575800;

TEST(PageNames, MonthFolderIgnoresTheTimeZone) {
  // POSIX zone strings count westward, so "JST-9" is nine hours ahead of UTC: a conversion to
  // local time would move 23:30 on 31 May into June.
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
  // Six digits are a minimum, so a longer number widens the stem.
  EXPECT_EQ(page_stem(1000001), "1000000");
  EXPECT_EQ(page_stem(INT64_MAX), "9223372036854775806");
  // Zero takes the printf branch, where the sign counts towards the six places.
  EXPECT_EQ(page_stem(0), "-00001");
}

TEST(PageNames, MonthPages) {
  const struct {
    month_view view;
    size_t part;
    const char* name;
  } cases[] = {
      {month_view::threads, 0, "index.html"},    {month_view::by_date, 0, "date.html"},
      {month_view::by_author, 0, "author.html"}, {month_view::threads, 1, "index-2.html"},
      {month_view::by_date, 9, "date-10.html"},  {month_view::by_author, 2, "author-3.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(month_page_name(c.view, c.part), c.name);
}

}  // namespace
