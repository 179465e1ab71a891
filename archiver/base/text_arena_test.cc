#include "base/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Views handed out earlier keep their bytes while blocks are added, also
// across a text larger than a block, and the copies are copies: the
// source may change afterwards.
TEST(TextArena, ViewsStayWhileBlocksAreAdded) {
  text_arena arena;
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
  for (int i = 0; i < 20000; ++i) {
    std::string text = "<" + std::to_string(i) + "@example.org> subject line " + std::to_string(i);
    if (i == 777) text = std::string(200000, 'x');  // larger than a block
    views.push_back(arena.keep(text));
    texts.push_back(text);
    text.assign(text.size(), '?');
  }
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(views[i], texts[i]) << i;
  EXPECT_TRUE(arena.keep("").empty());
  arena.clear();
  EXPECT_EQ(arena.keep("again"), "again");
  EXPECT_EQ(arena.keep(std::string(70000, 'y')), std::string(70000, 'y'));
}

}  // namespace
