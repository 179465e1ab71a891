// The index's layout of segments and its description: the layout of any
// number of mails, the description read back, foreign ones refused, and
// what a stopped run left removed.

#include "pages/search/manifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/testing.h"
#include "pages/search/search_folder.h"

namespace {

// Joins the segments' names with single spaces, in their order, so that a whole layout compares as
// one string; no segments give "".
std::string names(const std::vector<segment_info>& segments) {
  std::string out;
  for (const segment_info& s : segments) out += (out.empty() ? "" : " ") + s.name();
  return out;
}

// The cases sit on both sides of each limit: 4095 is still three blocks of 1024 and a rest of
// 1023, while 4096 is one block of the next size.
TEST(SegmentLayout, AlignedBlocksLargestFirstThenTheNewest) {
  const struct {
    int64_t last;
    const char* layout;
  } cases[] = {
      {0, ""},
      {1, "1-1"},
      {1023, "1-1023"},
      {1024, "1-1024"},
      {1025, "1-1024 1025-1025"},
      {4095, "1-1024 1025-2048 2049-3072 3073-4095"},
      {4096, "1-4096"},
      {4097 + 2048, "1-4096 4097-5120 5121-6144 6145-6145"},
      {16384 + 4096 + 1024 + 3, "1-16384 16385-20480 20481-21504 21505-21507"},
  };
  for (const auto& c : cases) EXPECT_EQ(names(segment_layout(c.last)), c.layout) << c.last;
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller goes on.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Manifest, ReadsBackWhatItWroteAndRefusesAnyOther) {
  temp_dir dir;
  EXPECT_FALSE(read_manifest(dir.fd()));  // none yet
  // The numbers have holes, so the counts are lower than the ranges: 4090 + 900 mails make 4990,
  // though the last number is 5000.
  index_manifest written{5000, 4990, {{1, 4096, 4090}, {4097, 5000, 900}}};
  write_manifest(dir.fd(), written);
  // The temporary file was renamed, not copied, so nothing of it stays.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / manifest_temporary));
  const std::optional<index_manifest> back = read_manifest(dir.fd());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->last, 5000);
  EXPECT_EQ(back->mails, 4990);
  EXPECT_EQ(names(back->segments), "1-4096 4097-5000");
  EXPECT_EQ(back->segments[1].mails, 900);

  for (const char* foreign : {"", "[]", "{\"format\":0,\"last\":1,\"mails\":1,\"segments\":[]}",
                              "{\"format\":1,\"last\":\"x\",\"mails\":1,\"segments\":[]}",
                              "{\"format\":1,\"last\":1,\"mails\":1}", "{\"format\":1,"}) {
    write_text(dir.path() / manifest_name, foreign);
    EXPECT_FALSE(read_manifest(dir.fd())) << foreign;
  }
}

// Lists the top level only, as a set, because a directory is read in no fixed order.
std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

TEST(Manifest, WhatTheIndexDoesNotUseIsSetAsideAndTheScriptKept) {
  temp_dir dir;
  // Each folder gets an "inner" one, so none is empty and a rename onto 2049-3072.gone could not
  // succeed.
  for (const char* folder : {"1-1024", "1025-1030", "1025-2048", "2049-3072", "2049-3072.gone", "meta"})
    std::filesystem::create_directories(dir.path() / folder / "inner");
  for (const char* file : {script_name, manifest_name, manifest_temporary, "1-1024/keys"})
    write_text(dir.path() / file, "x");

  // 2049-3072 cannot go where a run before set one aside: it is removed.
  const index_manifest kept{1030, 1030, {{1, 1024, 1024}, {1025, 1030, 6}}};
  // Of the segments only 1-1024 and 1025-1030 are listed, so 1025-2048 goes although it starts at
  // the same number as a kept one.
  std::vector<std::string> aside = set_aside_unused(dir.fd(), &kept);
  std::sort(aside.begin(), aside.end());
  EXPECT_EQ(aside, (std::vector<std::string>{"1025-2048.gone", "2049-3072.gone",
                                             std::string(manifest_temporary) + ".gone"}));
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"1-1024", "1025-1030", "meta", script_name, manifest_name,
                                   "1025-2048.gone", "2049-3072.gone",
                                   std::string(manifest_temporary) + ".gone"}));
  // A kept segment still has its files, and one set aside moved with its content.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "1-1024/keys"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "1025-2048.gone/inner"));
  // remove_tree returns a failure or nothing, so false means removed.
  for (const std::string& name : aside) EXPECT_FALSE(remove_tree(dir.fd(), name.c_str()));

  aside = set_aside_unused(dir.fd(), nullptr);
  // Without a manifest these are the two segments, "meta" and index.json; the names set aside
  // earlier were removed above.
  EXPECT_EQ(aside.size(), 4u);
  for (const std::string& name : aside) EXPECT_FALSE(remove_tree(dir.fd(), name.c_str()));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{script_name}));
}

}  // namespace
