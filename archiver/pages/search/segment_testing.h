#pragma once
// Reading a segment back whole, for the tests of what writes one.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "pages/search/postings.h"
#include "pages/search/segment.h"

// The words of a segment folder, shard after shard as keys lists them.
inline std::map<std::string, term_postings> read_segment(int dir, const std::string& name,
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
    key.resize(std::min(key.find(' '), key.size()));  // the key before its shard's size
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

