/*
 * Runs parse_theme_settings over two tables of texts, one that must give a page size and one that
 * must end the process. No settings file is needed, as the parser takes its text directly.
 */
#include <gtest/gtest.h>

#include "pages/pages.h"

namespace {

TEST(ThemeSettings, ReadsTheMonthPageSize) {
  // A size of 0 stands for a text that sets nothing; the parser refuses a written 0, so the two
  // cannot be confused.
  const struct {
    const char* text;
    size_t mails;
  } cases[] = {
      {"", 0},
      {"# no paging\n\n", 0},
      {"month_page_mails 1000\n", 1000},
      {"  month_page_mails\t25  \r\n", 25},
      {"month_page_mails 5\nmonth_page_mails 7", 7},  // the last one counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_theme_settings(c.text).month_page_mails, c.mails);
  }
}

TEST(ThemeSettings, RefusesWhatItCannotRead) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"month_pages 10\n", "theme.conf, line 1: unknown setting 'month_pages'"},
      {"# x\nmonth_page_mails\n", "theme.conf, line 2: month_page_mails must be a number"},
      {"month_page_mails 0\n", "must be a number from 1 to 1000000"},
      {"month_page_mails 1000001\n", "must be a number from 1 to 1000000"},
      {"month_page_mails 10 mails\n", "must be a number"},
      {"month_page_mails -5\n", "must be a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The call runs in a child process, since the parser exits; the message is a pattern searched
    // for in its stderr, so a part of the text is enough.
    EXPECT_EXIT(parse_theme_settings(c.text), testing::ExitedWithCode(1), c.message);
  }
}

}  // namespace
