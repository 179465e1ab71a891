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

std::string pair(const std::string& first, const std::string& second) {
  return pair_mark + first + " " + second;
}

TEST_F(SegmentBuilder, EachWordAndPairOncePerMailAndField) {
  word_tokenizer words(db_);
  segment_builder builder(words);
  builder.count_mail();
  builder.add(3, subject_field, "Patch: Fix the fix");
  builder.add(3, body_field, "fix FIX fix; the Patch");
  builder.add(3, sender_field, "Ann <ann@example.org>");
  builder.count_mail();  // a mail of no word
  builder.count_mail();
  builder.add(9, body_field, "Ünïcode fix");
  builder.add(9, attachment_field, "fix");  // no pair across texts
  EXPECT_EQ(builder.mails(), 3);
  builder.write(dir_.fd(), "1-9", segment_form::shards);
  EXPECT_EQ(builder.mails(), 0);

  const auto got = read_segment(dir_.fd(), "1-9");
  const std::map<std::string, term_postings> expected = {
      {"patch", {{{3}, {}, {3}, {}}}},
      {"fix", {{{3}, {}, {3, 9}, {9}}}},
      {"the", {{{3}, {}, {3}, {}}}},
      {"ann", {{{}, {3}, {}, {}}}},
      {"example", {{{}, {3}, {}, {}}}},
      {"org", {{{}, {3}, {}, {}}}},
      {"unicode", {{{}, {}, {9}, {}}}},
      {pair("patch", "fix"), {{{3}, {}, {}, {}}}},
      {pair("fix", "the"), {{{3}, {}, {3}, {}}}},
      {pair("the", "fix"), {{{3}, {}, {}, {}}}},
      {pair("fix", "fix"), {{{}, {}, {3}, {}}}},
      {pair("the", "patch"), {{{}, {}, {3}, {}}}},
      {pair("ann", "ann"), {{{}, {3}, {}, {}}}},
      {pair("ann", "example"), {{{}, {3}, {}, {}}}},
      {pair("example", "org"), {{{}, {3}, {}, {}}}},
      {pair("unicode", "fix"), {{{}, {}, {9}, {}}}},
  };
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [word, postings] : expected) {
    SCOPED_TRACE(word);
    ASSERT_TRUE(got.count(word));
    for (int f = 0; f < field_count; ++f) EXPECT_EQ(got.at(word).docs[f], postings.docs[f]);
  }
}

TEST_F(SegmentBuilder, TablesGrowAndAWriteStartsAfresh) {
  // Mails of more distinct words than both tables start with, each
  // repeated; then a second segment of the builder holds only its own
  // mails' words.
  word_tokenizer words(db_);
  segment_builder builder(words);
  for (uint32_t doc = 1; doc <= 4; ++doc) {
    std::string text;
    // Words apart, each of them, by words too long to take in: no pairs.
    const std::string apart(max_word_bytes + 1, 'z');
    for (int i = 0; i < 17500; ++i) text += "w" + std::to_string(i * 4 + doc % 2) + " " + apart + " ";
    builder.count_mail();
    builder.add(doc, body_field, text);
    builder.add(doc, body_field, text);
  }
  builder.write(dir_.fd(), "1-4", segment_form::shards);
  const auto first = read_segment(dir_.fd(), "1-4");
  ASSERT_EQ(first.size(), 35000u);
  EXPECT_EQ(first.at("w0").docs[body_field], (doc_list{2, 4}));
  EXPECT_EQ(first.at("w69997").docs[body_field], (doc_list{1, 3}));

  builder.count_mail();
  builder.add(5, subject_field, "w0 alone");
  builder.write(dir_.fd(), "5-5", segment_form::shards);
  const auto second = read_segment(dir_.fd(), "5-5");
  ASSERT_EQ(second.size(), 3u);  // with their pair
  EXPECT_EQ(second.at("w0").docs[subject_field], (doc_list{5}));
}

TEST_F(SegmentBuilder, WhatOneMailAddsIsBounded) {
  // Past its most distinct terms a mail adds no new one, in any field, but
  // the terms it holds already still count in another field; the next mail
  // starts afresh. A word longer than the longest is left out, and no pair
  // spans it.
  word_tokenizer words(db_);
  segment_builder builder(words);
  const std::string longest(max_word_bytes, 'x'), longer(max_word_bytes + 1, 'y');
  std::string many;
  for (size_t i = 0; i < max_mail_terms + 5000; ++i) many += "a" + std::to_string(i) + " " + longer + " ";
  builder.count_mail();
  builder.add(1, body_field, many);
  builder.add(1, subject_field, "a0 " + longer + " fresh " + longest);
  builder.count_mail();
  builder.add(2, attachment_field, "fresh " + longer + " " + longest);
  builder.write(dir_.fd(), "1-2", segment_form::shards);
  const auto got = read_segment(dir_.fd(), "1-2");
  EXPECT_EQ(got.size(), max_mail_terms + 2);  // a0 ... a99999, fresh and the longest
  EXPECT_TRUE(got.count("a" + std::to_string(max_mail_terms - 1)));
  EXPECT_FALSE(got.count("a" + std::to_string(max_mail_terms)));
  EXPECT_EQ(got.at("a0").docs[subject_field], (doc_list{1}));
  EXPECT_EQ(got.at("fresh").docs[subject_field], (doc_list{}));
  EXPECT_EQ(got.at("fresh").docs[attachment_field], (doc_list{2}));
  EXPECT_EQ(got.at(longest).docs[attachment_field], (doc_list{2}));
  EXPECT_FALSE(got.count(longer));
}

}  // namespace

TEST_F(SegmentBuilder, AWordsMailsComeBackWholeAcrossItsSlices) {
  // A word in every mail, in two fields and with gaps of two bytes, grows
  // through every size of slice while the other words' slices fill piece
  // after piece between its own.
  word_tokenizer words(db_);
  segment_builder builder(words);
  doc_list all;
  for (uint32_t k = 0; k < 3000; ++k) {
    const uint32_t doc = 1 + k * 200;
    all.push_back(doc);
    std::string text = "common";
    for (int i = 0; i < 40; ++i) text += " u" + std::to_string(k) + "x" + std::to_string(i);
    builder.count_mail();
    builder.add(doc, body_field, text);
    builder.add(doc, attachment_field, "common");
  }
  builder.write(dir_.fd(), "1-600000", segment_form::shards);
  const auto got = read_segment(dir_.fd(), "1-600000");
  EXPECT_EQ(got.at("common").docs[body_field], all);
  EXPECT_EQ(got.at("common").docs[attachment_field], all);
  EXPECT_EQ(got.at("u2999x39").docs[body_field], (doc_list{all.back()}));
  EXPECT_EQ(got.at(pair("common", "u0x0")).docs[body_field], (doc_list{1}));
}
