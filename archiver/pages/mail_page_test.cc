#include "pages/mail_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The texts kept for thread pages stay within their budget, dropping the
// lowest numbers first, and each comes out once, as it went in.
TEST(ShownTexts, KeepsWithinTheBudgetAndGivesEachOnce) {
  shown_texts texts;
  const size_t quarter = shown_texts::max_bytes / 4;
  const std::string content(quarter - 10, 'c'), html(10, 'h');
  for (int64_t idx = 1; idx <= 5; ++idx) texts.keep(idx, content, html);
  // Five quarters were kept: the first went.
  EXPECT_FALSE(texts.take(1));
  const std::optional<shown_text> second = texts.take(2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->content, content);
  EXPECT_EQ(second->content_html, html);
  EXPECT_FALSE(texts.take(2));
  // What was taken frees its room: two more fit beside 3, 4 and 5.
  texts.keep(6, content, html);
  for (int64_t idx = 3; idx <= 6; ++idx) EXPECT_TRUE(texts.take(idx)) << idx;
  // A text larger than the whole budget is not kept, and drops nothing.
  texts.keep(7, "small", "small");
  texts.keep(8, std::string(shown_texts::max_bytes, 'x'), "x");
  EXPECT_FALSE(texts.take(8));
  EXPECT_TRUE(texts.take(7));
}

}  // namespace
