// Which numbers of a range the import tries, from a real directory.

#include "import/import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "base/testing.h"

namespace {

namespace fs = std::filesystem;
using numbers = std::vector<int64_t>;

class CandidateMailNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mail files, a directory where a mail would be, and names that only
    // look like numbers.
    for (const char* name : {"1", "2", "10", "4097", "9223372036854775807", "007", "0", "12.tmp",
                             "+3", "9223372036854775808"})
      std::ofstream(root / name) << "x";
    fs::create_directory(root / "5");
  }

  temp_dir dir;
  const fs::path& root = dir.path();
};

TEST_F(CandidateMailNumbers, ShortRangesAreTriedWholeLongOnesListed) {
  const struct {
    int64_t first, last;
    numbers expected;
  } cases[] = {
      {3, 2, {}},
      {7, 7, {7}},
      {1, 6, {1, 2, 3, 4, 5, 6}},
      // Wider than the numbers tried one by one: the directory's names.
      {1, 100000, {1, 2, 5, 10, 4097}},
      {3, INT64_MAX, {5, 10, 4097, INT64_MAX}},
      {INT64_MAX - 2, INT64_MAX, {INT64_MAX - 2, INT64_MAX - 1, INT64_MAX}},
      {11, 1000000000, {4097}},
      {4098, INT64_MAX - 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
    EXPECT_EQ(candidate_mail_numbers(dir.fd(), c.first, c.last), c.expected);
  }
}

}  // namespace
