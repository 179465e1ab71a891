// The table-driven tokenizer against SQLite's own: the same words for every
// code point in several places of a word, for texts that stress where words
// start and end, and for ill-formed UTF-8, which goes to SQLite.

#include "pages/search/word_tokenizer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "pages/search/sqlite_tokenizer.h"

namespace {

class WordTokenizer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  void TearDown() override { sqlite3_close(db_); }

  static std::vector<std::string> words(auto& tokenizer, std::string_view text) {
    std::vector<std::string> out;
    tokenizer.words(text, [&](std::string_view w) { out.emplace_back(w); });
    return out;
  }

  sqlite3* db_ = nullptr;
};

// What to print of a text that failed: its bytes in hex past ASCII.
std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 80)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

TEST_F(WordTokenizer, EveryCodePointAsSqliteCutsIt) {
  word_tokenizer fast(db_);
  sqlite_tokenizer reference(db_);
  size_t differ = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;  // no UTF-8 form
    std::string ch;
    append_utf8(ch, c);
    // Alone, inside a word, after a separator and before a mark, after a
    // letter of two bytes, and starting a word of capitals.
    for (const std::string& text :
         {ch, "a" + ch + "b", " " + ch + "\xCC\x81x", "\xC3\x89" + ch, ch + "AB\xC3\x89"}) {
      if (words(fast, text) != words(reference, text) && ++differ <= 10)
        ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c) << " in '" << shown(text)
                      << "'";
    }
  }
  EXPECT_EQ(differ, 0u);
}

TEST_F(WordTokenizer, TrickyTextsAsSqliteCutsThem) {
  word_tokenizer fast(db_);
  sqlite_tokenizer reference(db_);
  const std::string long_ascii(100000, 'x');
  std::string long_folded;
  for (int i = 0; i < 20000; ++i) long_folded += "\xC3\x89";  // É
  const std::string cases[] = {
      // combining marks: dropped inside a word, separators before one
      "e\xCC\x81"
      "cole",
      "\xCC\x81"
      "abc",
      " \xCC\x81 ",
      "a\xCC\x81\xCC\x81\xCC\x81",
      "\xCD\x85x",
      "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7",
      "\xE3\x81\x8B\xE3\x82\x99",
      // digits and separators
      "123 \xEF\xBC\x94\xEF\xBC\x95 \xD9\xA3\xD9\xA4",
      "a-b_c.d\te\xC2\xA0"
      "f\xE2\x80\xA8g",
      std::string("a\0b", 3),
      "MIXED case Stra\xC3\x9F"
      "e \xC7\x85 \xCE\xA3\xCE\x91\xCE\xA3",
      "\xEF\xBF\xBE \xEF\xBF\xBF \xEF\xBF\xBD",
      "\xF0\x9F\x98\x80smile\xF3\xB0\x80\x80",
      // ill-formed UTF-8: stray and missing continuation bytes, overlong
      // forms, surrogates, bytes above U+10FFFF
      "a\x80"
      "b",
      "\xC3\x89\x80x",
      "x\xC3",
      "\xC0\x80"
      "a",
      "\xF5\x80\x80\x80z",
      "ok \xFF ok",
      "\xC3\x89\xBF"
      "a",
      "word\xE2\x82 next",
      "\xF4\x90\x80\x80"
      "q",
      "a\xED\xA0\x80"
      "b",
      "\xED\xA0\xBD\xED\xB8\x80",
      "\xC3\xA9\x80\x80\x80\x80\x80\x80\x80\x80",
      "abc \xC2\xA0\x80 def",
      "\xCC\x81\x80"
      "abc",
      "caf\xC3\xA9\x80 bar",
      // very long words
      long_ascii,
      long_ascii + "Y",
      "Q" + long_ascii,
      long_folded,
      long_folded + "\x80",
      "",
      " ",
      "\xCC\x81",
  };
  for (const std::string& text : cases)
    EXPECT_EQ(words(fast, text), words(reference, text)) << "'" << shown(text) << "'";
}

TEST_F(WordTokenizer, RandomBytesAsSqliteCutsThem) {
  word_tokenizer fast(db_);
  sqlite_tokenizer reference(db_);
  // Bytes that start, continue or break sequences, letters that fold and
  // marks, drawn at random.
  const std::string pieces[] = {"a",
                                "Z",
                                "7",
                                " ",
                                "-",
                                "\x80",
                                "\xBF",
                                "\xC3",
                                "\xE2",
                                "\xF0",
                                "\xFF",
                                "\xC3\x89",
                                "\xCC\x81",
                                "\xE2\x80\xA8",
                                "\xF0\x9F\x98\x80",
                                "\xCE\xA3",
                                "\xED\xA0\x80",
                                "\xEF\xBF\xBE"};
  std::mt19937 random(42);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int n = static_cast<int>(random() % 12);
    for (int j = 0; j < n; ++j) text += pieces[random() % std::size(pieces)];
    ASSERT_EQ(words(fast, text), words(reference, text)) << "'" << shown(text) << "'";
  }
}

}  // namespace
