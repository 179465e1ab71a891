#include "pages/feed.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"

namespace {

TEST(FeedLine, OneLineOfXmlCharacters) {
  EXPECT_EQ(feed_line("  a\tb\r\n\n c \f\x01 d\x7f "), "a b c d");
  // Bytes that are no UTF-8 (a Latin-1 name never converted), surrogates,
  // U+FFFE and U+FFFF are no XML characters, and no page holds the other
  // noncharacters (U+FDD0, U+1FFFE); the rest stays.
  struct {
    const char *in, *out;
  } cases[] = {
      {"Luc\xed"
       "a",
       "Luc\xef\xbf\xbd"
       "a"},
      {"x\xef\xbf\xbe y\xef\xbf\xbf", "x\xef\xbf\xbd y\xef\xbf\xbd"},
      {"\xef\xb7\x90 \xf0\x9f\xbf\xbe", "\xef\xbf\xbd \xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc3", "\xef\xbf\xbd"},
      {"z\xef\xbf\xbd \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "z\xef\xbf\xbd \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_line(c.in), c.out) << c.in;
}

TEST(FeedLine, CutAfterAWholeWordOrCharacter) {
  EXPECT_EQ(feed_line("one two three four", 12), "one two…");
  EXPECT_EQ(feed_line("one two", 7), "one two");
  // No space to cut at: the cut falls before a character, not inside it.
  EXPECT_EQ(feed_line("\xc3\xa9\xc3\xa9\xc3\xa9", 3), "\xc3\xa9…");
}

TEST(FeedSummary, TheMailsOwnWords) {
  EXPECT_EQ(feed_summary("On Monday, Ann wrote:\n> quoted\n>> deeper\nMy answer\r\n\nhere.\n-- \n"
                         "Signature\n"),
            "On Monday, Ann wrote: My answer here.");
  const std::string summary = feed_summary(std::string(100, 'w') + " " + std::string(400, 'x'));
  EXPECT_LE(summary.size(), 300u + 3);
  EXPECT_TRUE(summary.ends_with("…"));
}

TEST(FeedContent, TheTextAsThePageShowsItInXmlCharacters) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"Hello,\n\n> quoted\n\tindented\n-- \nsig\n", "Hello,\n\n> quoted\n\tindented\n-- \nsig\n"},
      {"a\r\x01\x7f b", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd b"},
      {"Luc\xed" "a \xef\xbf\xbe \xe6\x97\xa5", "Luc\xef\xbf\xbd" "a \xef\xbf\xbd \xe6\x97\xa5"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_content(c.in, "2024-May/000001.html"), c.out) << c.in;
}

TEST(FeedContent, ALongTextIsCutWithANoteThatLeadsToItsPage) {
  const std::string note =
      "\n\n[…] The message is longer than this: read it whole on its page, 2024-May/000007.html\n";
  // Lines: cut after the last whole line within the limit.
  std::string lines;
  while (lines.size() < 2 * content_limit) lines += std::string(99, 'l') + "\n";
  const std::string cut = feed_content(lines, "2024-May/000007.html");
  ASSERT_TRUE(cut.ends_with(note));
  const std::string kept = cut.substr(0, cut.size() - note.size());
  EXPECT_LE(kept.size(), content_limit);
  EXPECT_GT(kept.size(), content_limit - 100);
  EXPECT_EQ(kept, lines.substr(0, kept.size()));
  EXPECT_EQ(lines[kept.size()], '\n');
  // One long line of two-byte characters: cut before a whole character.
  std::string wide;
  while (wide.size() <= content_limit + 1) wide += "\xc3\xa9";
  wide += "z";
  const std::string cut_wide = feed_content(wide, "2024-May/000007.html");
  ASSERT_TRUE(cut_wide.ends_with(note));
  EXPECT_EQ(cut_wide.size() - note.size(), content_limit);
  // Just at the limit: whole, with no note.
  const std::string exact(content_limit, 'x');
  EXPECT_EQ(feed_content(exact, "p"), exact);
}

// The stored seconds are the local wall clock; the feed gives the instant.
TEST(FeedTime, TheInstantInUtc) {
  // 2023-05-04 10:00:00 as stored.
  constexpr int64_t stored = 1683194400;
  {
    time_zone zone("UTC0");
    EXPECT_EQ(feed_time(stored), "2023-05-04T10:00:00Z");
  }
  {
    time_zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(feed_time(stored), "2023-05-04T08:00:00Z");
  }
  {
    time_zone zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(feed_time(stored), "2023-05-04T14:00:00Z");
  }
}

TEST(NameUuid, Version5InTheUrlNamespace) {
  // As Python's uuid.uuid5(uuid.NAMESPACE_URL, name) gives it.
  EXPECT_EQ(name_uuid_uri("mailto:list@example.org"),
            "urn:uuid:4003d793-56cd-58b6-9837-632f9c783041");
}

}  // namespace
