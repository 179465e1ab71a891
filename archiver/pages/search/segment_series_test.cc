// The segments of a run: a builder whose words are written in parts, as
// often as before every mail, gives the same files as one that holds each
// block whole, with a last run's newest segment merged in or not, and
// leaves no part behind.

#include "pages/search/segment_series.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "base/testing.h"

namespace {

// Every file below `dir`, by its path from there, with its bytes.
std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).string()] = read_file(e.path());
  return out;
}

// Mail `doc`'s words: a few that every mail holds, some that a few hold,
// and some of its own.
mail_words mail(uint32_t doc) {
  mail_words m;
  m.doc = doc;
  m.subject = "Re: patch " + std::to_string(doc % 7) + " of the series";
  m.sender =
      "Poster " + std::to_string(doc % 13) + " <p" + std::to_string(doc % 13) + "@example.org>";
  std::string body = "the fix for mm/slab.c";
  for (uint32_t i = 0; i < 30; ++i)
    body += " w" + std::to_string(doc * 31 + i) + " c" + std::to_string(i % 5);
  m.body = body;
  if (doc % 3 == 0)
    m.attachments.push_back("diff --git a/mm/slab.c b/mm/slab.c " + std::to_string(doc));
  return m;
}

// The index of mails 1 to `last` made in two runs (the first up to
// `first_last`, whose newest segment the second merges in), with the
// builder's words written as a part whenever they pass `limit` bytes.
std::map<std::string, std::string> index_of(sqlite3* db, size_t limit, int64_t first_last,
                                            int64_t last) {
  temp_dir dir;
  std::vector<segment_info> listed;  // by the run before
  int64_t from = 1;
  for (const int64_t upto : {first_last, last}) {
    segment_series series(db);
    series.search_fd = dir.fd();
    series.final_layout = segment_layout(upto);
    series.builder_limit_bytes = limit;
    for (const segment_info& seg : listed) series.present[seg.name()] = seg;
    if (!listed.empty()) {
      series.tail = listed.back();
      series.block_first = listed.back().first;
    }
    for (int64_t doc = from; doc <= upto; ++doc) series.take(mail(static_cast<uint32_t>(doc)));
    series.complete(upto);
    // The segments no longer listed go, as the run's end removes them.
    for (const auto& [name, seg] : series.present)
      if (std::none_of(series.made.begin(), series.made.end(),
                       [&](const segment_info& m) { return m.name() == name; }))
        std::filesystem::remove_all(dir.path() / name);
    listed = series.made;
    from = upto + 1;
  }
  return tree_of(dir.path());
}

TEST(SegmentSeries, PartsOfABlockMakeTheSameFilesAsTheWholeBlock) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // 2,100 mails: two blocks and the newest mails, the second run's start
  // inside the third block.
  const auto whole = index_of(db, SIZE_MAX, 2060, 2100);
  ASSERT_FALSE(whole.empty());
  for (const size_t limit : {size_t{0}, size_t{1} << 18}) {
    SCOPED_TRACE(limit);
    const auto parted = index_of(db, limit, 2060, 2100);
    EXPECT_EQ(parted.size(), whole.size());
    for (const auto& [path, bytes] : whole) {
      ASSERT_TRUE(parted.count(path)) << path;
      EXPECT_EQ(parted.at(path), bytes) << path;
    }
  }
  sqlite3_close(db);
}

}  // namespace
