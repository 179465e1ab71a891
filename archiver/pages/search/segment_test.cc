// Posting sets and segments: what is written is read back, in both forms of
// a set, across shard splits and merges.

#include "pages/search/segment.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/mapped_file.h"
#include "base/testing.h"
#include "pages/search/postings.h"
#include "pages/search/segment_testing.h"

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
      {"nothing", {}, 1},
      {"one mail in each field", {{{7}, {7}, {4000000000u}, {9}}}, 18},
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

void write(int dir, const std::string& name, const std::map<std::string, term_postings>& words,
           segment_form form = segment_form::shards) {
  segment_writer writer(dir, name, form);
  for (const auto& [word, postings] : words) {
    std::string encoded;
    encode_postings(encoded, postings);
    writer.add(word, distinct_docs(postings), encoded);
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

// The files of a segment of `words` (whole, in byte order) by the layout's
// rules, worked out from all its words at once: the words of one key form
// one shard unless they count more than shard_limit bytes and are more than
// one; then the word of just the key keeps the key's shard and the others
// go by their next byte. Postings above inline_limit are files of their own,
// their size in their place; keys gives each shard's size.
void expected_shards(const std::vector<encoded_term>& words, size_t begin, size_t end,
                     size_t key_bytes, std::map<std::string, std::string>& files,
                     std::string& keys) {
  size_t size = 0;
  for (size_t i = begin; i < end; ++i)
    size += words[i].term.size() + 8 +
            (words[i].postings.size() > inline_limit ? 0 : words[i].postings.size());
  if (size > shard_limit && end - begin > 1) {
    size_t i = begin;
    if (words[i].term.size() == key_bytes)
      expected_shards(words, i, i + 1, key_bytes, files, keys), ++i;
    while (i < end) {
      size_t j = i + 1;
      while (j < end && words[j].term[key_bytes] == words[i].term[key_bytes]) ++j;
      expected_shards(words, i, j, key_bytes + 1, files, keys);
      i = j;
    }
    return;
  }
  std::string key;
  for (size_t b = 0; b < key_bytes; ++b) {
    char two[3];
    snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(words[begin].term[b]));
    key += two;
  }
  std::string shard;
  put_varint(shard, end - begin);
  std::string previous;
  for (size_t i = begin; i < end; ++i) {
    const encoded_term& t = words[i];
    size_t common = 0;
    while (common < previous.size() && common < t.term.size() && previous[common] == t.term[common])
      ++common;
    put_varint(shard, common);
    put_varint(shard, t.term.size() - common);
    shard += t.term.substr(common);
    put_varint(shard, t.docs);
    if (t.postings.size() > inline_limit) {
      put_varint(shard, 0);
      put_varint(shard, t.postings.size());
      files[key + "." + std::to_string(i - begin) + ".bin"] = t.postings;
    } else {
      put_varint(shard, t.postings.size());
      shard += t.postings;
    }
    previous = t.term;
  }
  files[key + ".bin"] = shard;
  keys += key + " " + std::to_string(shard.size()) + "\n";
}

std::map<std::string, std::string> expected_segment(
    const std::map<std::string, term_postings>& words) {
  std::vector<encoded_term> terms;
  for (const auto& [word, postings] : words) {
    terms.push_back({word, "", distinct_docs(postings)});
    encode_postings(terms.back().postings, postings);
  }
  std::map<std::string, std::string> files;
  std::string keys;
  for (size_t i = 0; i < terms.size();) {
    const std::string key = terms[i].term.substr(0, 2);
    size_t j = i + 1;
    while (j < terms.size() && terms[j].term.substr(0, 2) == key) ++j;
    expected_shards(terms, i, j, key.size(), files, keys);
    i = j;
  }
  // The shards listed by groups of their keys' first byte (two for pairs).
  std::string groups, group, listed;
  auto close_group = [&] {
    if (listed.empty()) return;
    files["keys-" + group] = listed;
    groups += group + " " + std::to_string(listed.size()) + "\n";
    listed.clear();
  };
  for (size_t at = 0; at < keys.size();) {
    const size_t end = keys.find('\n', at) + 1;
    const std::string line = keys.substr(at, end - at);
    const std::string of = line.substr(0, line.starts_with("01") ? 4 : 2);
    if (of != group) close_group(), group = of;
    listed += line;
    at = end;
  }
  close_group();
  files["keys"] = groups;
  return files;
}

TEST(Segment, TheWriterLaysOutTheFilesOfTheWholeGroupsRules) {
  temp_dir dir;
  auto sparse = [](uint32_t first, uint32_t count, uint32_t step) {
    term_postings p;
    for (uint32_t i = 0; i < count; ++i) p.docs[body_field].push_back(first + i * step);
    return p;
  };
  std::map<std::string, term_postings> words;
  // A word of one byte, one of just the key, and words that split "th" by
  // a third, fourth and fifth byte, each level with a word of just its key.
  words["t"] = sparse(1, 3, 5);
  words["th"] = sparse(2, 2, 7);
  words["the"] = sparse(1, 60000, 1);  // a bitmap past inline_limit
  words["thee"] = sparse(3, 1, 1);
  for (uint32_t n = 0; n < 4000; ++n) {
    words["thee" + std::to_string(10000 + n)] = sparse(n + 1, 2, 3);
    words["thr" + std::to_string(n)] = sparse(n + 1, 1, 1);
  }
  // A group whose postings pass the limit many times over: 3,000 words
  // with postings outside (each about 1.2 KB), splitting by their digits.
  for (uint32_t n = 0; n < 3000; ++n) words["tho" + std::to_string(n)] = sparse(n + 1, 600, 5003);
  // Postings of just inline_limit bytes stay in the shard, larger go out.
  for (uint32_t count : {510, 511, 512})
    words["tu" + std::to_string(count)] = sparse(100, count, 200);
  std::string at_limit;
  encode_postings(at_limit, words["tu511"]);
  EXPECT_EQ(at_limit.size(), inline_limit);
  // A word of one byte keeps its shard when the words after it are few.
  words["a"] = sparse(1, 1, 1);
  words["ab"] = sparse(1, 1, 1);
  // A group that passes the limit with its last word, under a key that
  // takes four more bytes to split.
  size_t counted = 0;
  for (uint32_t n = 100000; counted <= shard_limit; ++n) {
    const std::string word = "zzzzz" + std::to_string(n);
    words[word] = sparse(n, 1, 1);
    std::string postings;
    encode_postings(postings, words[word]);
    counted += word.size() + 8 + postings.size();
  }
  // Words above the limit by themselves: alone, and in a group that splits.
  words[std::string(40000, 'x')] = sparse(9, 1, 1);
  words["yy" + std::string(40000, 'a')] = sparse(9, 1, 1);
  words["yyb"] = sparse(9, 1, 1);
  // Bytes above 0x7f sort after ASCII and make their own keys.
  for (uint32_t n = 0; n < 2000; ++n)
    words["\xe3\x81\x82\xe3\x81" + std::string(1, static_cast<char>(0x80 + n % 64)) +
          std::to_string(n)] = sparse(n + 1, 1, 1);

  write(dir.fd(), "seg", words);
  const auto expected = expected_segment(words);
  const auto got = folder_files(dir.fd(), "seg");
  size_t outside = 0;
  for (const auto& [name, bytes] : expected)
    outside += std::count(name.begin(), name.end(), '.') == 2;
  EXPECT_GT(outside, 3000u);
  EXPECT_EQ(got.size(), expected.size());  // no temporary file left
  for (const auto& [name, bytes] : expected) {
    const auto it = got.find(name);
    ASSERT_NE(it, got.end()) << name;
    EXPECT_EQ(it->second, bytes) << name;
  }
  EXPECT_EQ(read_segment(dir.fd(), "seg").size(), words.size());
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
