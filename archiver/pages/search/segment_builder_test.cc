// Gathering words by mail and field: what the builder writes is every word
// once per mail and field, whatever a mail repeats, across table growth.

#include "pages/search/segment_builder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "base/testing.h"
#include "pages/search/segment_testing.h"

namespace {

class SegmentBuilder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  void TearDown() override { sqlite3_close(db_); }
  sqlite3* db_ = nullptr;
  temp_dir dir_;
};

TEST_F(SegmentBuilder, EachWordOncePerMailAndField) {
  word_tokenizer words(db_);
  segment_builder builder(words);
  builder.count_mail();
  builder.add(3, subject_field, "Patch: Fix the fix");
  builder.add(3, body_field, "fix FIX fix; the Patch");
  builder.add(3, sender_field, "Ann <ann@example.org>");
  builder.count_mail();  // a mail of no word
  builder.count_mail();
  builder.add(9, body_field, "Ünïcode fix");
  EXPECT_EQ(builder.mails(), 3);
  builder.write(dir_.fd(), "1-9", segment_form::shards);
  EXPECT_EQ(builder.mails(), 0);

  const auto got = read_segment(dir_.fd(), "1-9");
  const std::map<std::string, term_postings> expected = {
      {"patch", {{{3}, {}, {3}}}},   {"fix", {{{3}, {}, {3, 9}}}}, {"the", {{{3}, {}, {3}}}},
      {"ann", {{{}, {3}, {}}}},      {"example", {{{}, {3}, {}}}}, {"org", {{{}, {3}, {}}}},
      {"unicode", {{{}, {}, {9}}}},
  };
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [word, postings] : expected) {
    SCOPED_TRACE(word);
    ASSERT_TRUE(got.count(word));
    for (int f = 0; f < field_count; ++f) EXPECT_EQ(got.at(word).docs[f], postings.docs[f]);
  }
}

TEST_F(SegmentBuilder, TablesGrowAndAWriteStartsAfresh) {
  // One mail of more distinct words than both tables start with, repeated
  // in a second mail; then a second segment of the builder holds only its
  // own mails' words.
  word_tokenizer words(db_);
  segment_builder builder(words);
  std::string text;
  for (int i = 0; i < 70000; ++i) text += "w" + std::to_string(i) + " ";
  for (uint32_t doc : {1u, 2u}) {
    builder.count_mail();
    builder.add(doc, body_field, text);
    builder.add(doc, body_field, text);
  }
  builder.write(dir_.fd(), "1-2", segment_form::shards);
  const auto first = read_segment(dir_.fd(), "1-2");
  ASSERT_EQ(first.size(), 70000u);
  for (const char* w : {"w0", "w32768", "w69999"}) EXPECT_EQ(first.at(w).docs[body_field], (doc_list{1, 2})) << w;

  builder.count_mail();
  builder.add(5, subject_field, "w0 alone");
  builder.write(dir_.fd(), "3-5", segment_form::shards);
  const auto second = read_segment(dir_.fd(), "3-5");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second.at("w0").docs[subject_field], (doc_list{5}));
}

}  // namespace
