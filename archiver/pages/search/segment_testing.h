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

// The first fields of the lines of the list `name` in the segment open on
// `fd`: the groups of shards ("keys") or the shards of a group.
inline std::vector<std::string> read_list(int fd, const std::string& name) {
  std::vector<std::string> out;
  FILE* f = fdopen(openat(fd, name.c_str(), O_RDONLY), "r");
  EXPECT_NE(f, nullptr) << name;
  char line[256];
  while (f != nullptr && fgets(line, sizeof line, f)) {
    std::string field(line);
    field.resize(std::min(field.find(' '), field.size() - 1));
    out.push_back(field);
  }
  if (f) fclose(f);
  return out;
}

// The words of a segment folder, shard after shard as its groups list them.
inline std::map<std::string, term_postings> read_segment(int dir, const std::string& name,
                                                         std::vector<std::string>* keys = nullptr) {
  const unique_fd fd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY));
  std::map<std::string, term_postings> out;
  std::string previous;
  for (const std::string& group : read_list(fd.get(), "keys")) {
    for (const std::string& key : read_list(fd.get(), "keys-" + group)) {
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
  }
  return out;
}
