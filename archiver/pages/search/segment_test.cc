// Posting sets and segments: what is written is read back, in both forms of
// a set, across shard splits and merges.

#include "pages/search/segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/mapped_file.h"
#include "base/testing.h"
#include "pages/search/postings.h"

namespace {

doc_list span(uint32_t first, uint32_t last, uint32_t step = 1) {
  doc_list out;
  for (uint64_t d = first; d <= last; d += step) out.push_back(static_cast<uint32_t>(d));
  return out;
}

TEST(Postings, EachFormReadsBackAndTheSmallerIsChosen) {
  struct {
    const char* what;
    term_postings postings;
    size_t most_bytes;
  } cases[] = {
      {"nothing", {}, 3},
      {"one mail in each field", {{{7}, {7}, {4000000000u}}}, 16},
      {"dense body: a bitmap", {{{}, {}, span(1, 100000)}}, 12500 + 16},
      {"every other mail: a bitmap", {{span(2, 20000, 2), {}, {}}}, 2500 + 16},
      {"sparse: gaps", {{span(1, 1000000, 9973), {}, {}}}, 2 * 101 + 8},
      {"the highest numbers", {{{}, {UINT32_MAX - 1, UINT32_MAX}, {}}}, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    encode_postings(bytes, c.postings);
    EXPECT_LE(bytes.size(), c.most_bytes);
    bytes += "tail";
    std::string_view in = bytes;
    term_postings back;
    ASSERT_TRUE(decode_postings(in, back));
    EXPECT_EQ(in, "tail");
    for (int f = 0; f < field_count; ++f) EXPECT_EQ(back.docs[f], c.postings.docs[f]);
  }
  EXPECT_EQ(distinct_docs({{{1, 5}, {5, 9}, {2, 5, 9}}}), 4u);

  // Cut short anywhere, the bytes read as malformed, never as mails.
  std::string bytes;
  encode_postings(bytes, {{span(1, 500, 3), span(1, 5000), {9}}});
  for (size_t n = 0; n + 1 < bytes.size(); n += 7) {
    std::string_view in(bytes.data(), n);
    term_postings back;
    EXPECT_FALSE(decode_postings(in, back) && in.empty()) << n;
  }
}

// The words of a segment folder, shard after shard as keys lists them.
std::map<std::string, term_postings> read_segment(int dir, const std::string& name,
                                                  std::vector<std::string>* keys = nullptr) {
  const unique_fd fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY));
  std::map<std::string, term_postings> out;
  FILE* f = fdopen(openat(fd.get(), "keys", O_RDONLY), "r");
  EXPECT_NE(f, nullptr);
  char line[256];
  std::string previous;
  while (f != nullptr && fgets(line, sizeof line, f)) {
    std::string key(line);
    key.pop_back();
    if (keys) keys->push_back(key);
    std::vector<encoded_term> terms;
    EXPECT_TRUE(read_shard(fd.get(), key, terms)) << key;
    for (encoded_term& t : terms) {
      EXPECT_LT(previous, t.term);  // byte order across shards
      previous = t.term;
      std::string_view in = t.postings;
      EXPECT_TRUE(decode_postings(in, out[t.term]));
      EXPECT_EQ(t.docs, distinct_docs(out[t.term])) << t.term;
    }
  }
  if (f) fclose(f);
  return out;
}

void write(int dir, const std::string& name, const std::map<std::string, term_postings>& words,
           segment_form form = segment_form::shards) {
  segment_writer writer(dir, name, form);
  for (const auto& [word, postings] : words) {
    encoded_term t{word, "", distinct_docs(postings)};
    encode_postings(t.postings, postings);
    writer.add(std::move(t));
  }
  writer.finish();
}

TEST(Segment, LargeShardsSplitAndMergesJoinTheirWords) {
  temp_dir dir;
  // Many words starting "th" (one shard would pass the limit), a word of
  // one byte and one of exactly the key's two bytes, words of many bytes,
  // and a word found in most mails (its postings go to a file).
  std::map<std::string, term_postings> older, newer, all;
  for (uint32_t doc = 1; doc <= 3000; ++doc) {
    older["th"].docs[body_field].push_back(doc);
    older["the"].docs[body_field].push_back(doc);
    if (doc % 3 == 0) older["t"].docs[subject_field].push_back(doc);
    older["th" + std::to_string(doc * 7919)].docs[sender_field].push_back(doc);
  }
  older["\xe3\x81\x82\xe3\x81\x84"].docs[subject_field] = {5};
  for (uint32_t doc = 3001; doc <= 3100; ++doc) {
    newer["the"].docs[body_field].push_back(doc);
    newer["zebra"].docs[sender_field].push_back(doc);
  }
  write(dir.fd(), "1-3000", older);
  write(dir.fd(), "3001-3100", newer);
  std::vector<std::string> keys;
  EXPECT_EQ(read_segment(dir.fd(), "1-3000", &keys).size(), older.size());
  EXPECT_GT(keys.size(), 5u);  // "74", "7468", and "7468.." split further
  EXPECT_EQ(keys[0], "74");

  merge_segments(dir.fd(), "1-3100", {"1-3000", "3001-3100"});
  all = older;
  for (const auto& [word, p] : newer)
    for (int f = 0; f < field_count; ++f)
      all[word].docs[f].insert(all[word].docs[f].end(), p.docs[f].begin(), p.docs[f].end());
  const auto merged = read_segment(dir.fd(), "1-3100");
  ASSERT_EQ(merged.size(), all.size());
  for (const auto& [word, p] : all)
    for (int f = 0; f < field_count; ++f) EXPECT_EQ(merged.at(word).docs[f], p.docs[f]) << word;
}

// Every file of a segment folder with its bytes.
std::map<std::string, std::string> folder_files(int dir, const std::string& name) {
  const unique_fd fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY));
  std::map<std::string, std::string> out;
  DIR* d = fdopendir(dup(fd.get()));
  while (const dirent* e = d ? readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    const file_map f = map_file_at(fd.get(), e->d_name, empty_file::empty_text);
    out[e->d_name] = std::string(f.view());
  }
  if (d) closedir(d);
  return out;
}

TEST(Segment, ScratchPartsMergeIntoTheFilesShardPartsMergeInto) {
  temp_dir dir;
  // Enough words that a scratch file holds several pieces, one word with
  // postings larger than a piece, and words shared by the parts.
  std::map<std::string, term_postings> parts[3];
  for (uint32_t doc = 1; doc <= 30000; ++doc) {
    parts[0]["w" + std::to_string(doc * 7919 % 100003)].docs[body_field].push_back(doc);
    parts[0]["common"].docs[subject_field].push_back(doc);
  }
  for (uint32_t i = 0; i < 100000; ++i)
    parts[1]["sparse"].docs[body_field].push_back(30001 + i * 16411);
  for (uint32_t doc = 30001; doc <= 30100; ++doc)
    parts[1]["common"].docs[sender_field].push_back(doc);
  for (uint32_t doc = 2000000001; doc <= 2000000100; ++doc) {
    parts[2]["common"].docs[body_field].push_back(doc);
    parts[2]["w" + std::to_string(doc % 5000)].docs[subject_field].push_back(doc);
  }
  const char* names[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    write(dir.fd(), std::string("shards-") + names[i], parts[i]);
    write(dir.fd(), std::string("scratch-") + names[i], parts[i], segment_form::scratch);
  }
  for (const char* name : {"scratch-a", "scratch-b"}) {
    struct stat st;
    ASSERT_EQ(fstatat(dir.fd(), name, &st, 0), 0);
    EXPECT_GT(st.st_size, 256 * 1024) << name;  // several pieces of 64 KB
  }
  merge_segments(dir.fd(), "from-shards", {"shards-a", "shards-b", "shards-c"});
  // Scratch and shard parts mixed, and a scratch merge merged again.
  merge_segments(dir.fd(), "scratch-ab", {"scratch-a", "shards-b"}, segment_form::scratch);
  merge_segments(dir.fd(), "from-scratch", {"scratch-ab", "scratch-c"});
  const auto expected = folder_files(dir.fd(), "from-shards");
  EXPECT_GT(expected.size(), 3u);
  EXPECT_EQ(folder_files(dir.fd(), "from-scratch"), expected);
}

}  // namespace
