#include "base/utf8.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view fffd = replacement_character;

std::string r(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += fffd;
  return s;
}

TEST(Utf8, WellFormedTextIsKept) {
  for (std::string_view text : {"", "plain ascii\n", "caf\xc3\xa9", "\xe2\x82\xac\xf0\x9f\x98\x80",
                                "\xed\x9f\xbf\xee\x80\x80", "\xf4\x8f\xbf\xbf", "\x7f\xc2\x80"})
    EXPECT_EQ(valid_utf8(text), text);
}

// One U+FFFD per maximal subpart, the way Unicode recommends.
TEST(Utf8, EachIllFormedSubpartBecomesOneReplacement) {
  struct {
    const char* what;
    std::string_view in;
    std::string out;
  } cases[] = {
      {"stray 0xFF",
       "a\xff"
       "b",
       "a" + r(1) + "b"},
      {"stray continuation bytes", "\x80\xbf", r(2)},
      {"overlong two-byte form of '/'", "\xc0\xaf", r(2)},
      {"overlong three-byte form", "\xe0\x80\xaf", r(3)},
      {"overlong four-byte form", "\xf0\x80\x80\xaf", r(4)},
      {"lone high surrogate", "\xed\xa0\x80x", r(3) + "x"},
      {"lone low surrogate", "\xed\xbf\xbf", r(3)},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r(4)},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", r(5)},
      {"cut before the end", "ok\xe2\x82", "ok" + r(1)},
      {"cut by another character",
       "\xe2\x82"
       "a\xf0\x9f\x98"
       "b",
       r(1) + "a" + r(1) + "b"},
      {"latin-1 text", "caf\xe9 cr\xe8me", "caf" + r(1) + " cr" + r(1) + "me"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.out) << c.what;
    // The same amid runs of ASCII of every length around a word of eight
    // bytes, which are skipped eight at a time.
    for (size_t before = 0; before <= 17; ++before) {
      const std::string head(before, 'h'), tail(17 - before, 't');
      EXPECT_EQ(valid_utf8(head + std::string(c.in) + tail), head + c.out + tail)
          << c.what << " after " << before;
    }
  }
}

// Text to show: noncharacters become U+FFFD as ill-formed sequences do; the
// code points beside them stay.
TEST(Utf8, ShownTextReplacesNoncharacters) {
  struct {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"\xef\xbf\xbe", r(1)},                   // U+FFFE
      {"a\xef\xbf\xbf" "b", "a" + r(1) + "b"},  // U+FFFF
      {"\xef\xb7\x90\xef\xb7\xaf", r(2)},        // U+FDD0, U+FDEF
      {"\xf0\x9f\xbf\xbe", r(1)},               // U+1FFFE
      {"\xf1\xbf\xbf\xbf", r(1)},               // U+7FFFF
      {"\xf4\x8f\xbf\xbf", r(1)},               // U+10FFFF
      {"\xf3\xbf\xbf\xbe", r(1)},               // U+FFFFE
      // Their neighbours are characters: U+FDCF, U+FDF0, U+FFFD, U+1FFFD,
      // U+2FFBF, U+10FFBE.
      {"\xef\xb7\x8f\xef\xb7\xb0\xef\xbf\xbd\xf0\x9f\xbf\xbd\xf0\xaf\xbe\xbf\xf4\x8f\xbe\xbe",
       "\xef\xb7\x8f\xef\xb7\xb0\xef\xbf\xbd\xf0\x9f\xbf\xbd\xf0\xaf\xbe\xbf\xf4\x8f\xbe\xbe"},
      {"caf\xe9", "caf" + r(1)},  // ill-formed, as valid_utf8
  };
  for (const auto& c : cases) EXPECT_EQ(shown_utf8(c.in), c.out) << c.in;
}

TEST(Utf8, ReadsOneSequence) {
  EXPECT_EQ(read_utf8_sequence("\xe2\x82\xac rest").length, 3u);
  EXPECT_TRUE(read_utf8_sequence("\xe2\x82\xac rest").valid);
  const utf8_sequence cut = read_utf8_sequence("\xf0\x9f\x98");
  EXPECT_EQ(cut.length, 3u);
  EXPECT_FALSE(cut.valid);
}

TEST(Utf8, AppendsAfterWhatIsThere) {
  std::string out = "head:";
  append_valid_utf8(out,
                    "\xfe"
                    "tail");
  EXPECT_EQ(out, "head:" + r(1) + "tail");
}

}  // namespace
