/*
 * Runs the record through writing, replacing, reading and removal in a temporary directory, then
 * feeds the reader damaged text.
 */
#include "unfinished_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing.h"
#include "base/unique_fd.h"

namespace {

class UnfinishedRun : public ::testing::Test {
 protected:
  temp_dir dir_;
};

TEST_F(UnfinishedRun, RecordRoundTripAndRemoval) {
  EXPECT_FALSE(read_unfinished_run(dir_.fd()));
  // The size needs more than 32 bits, so a narrowed field would show.
  mark_run_unfinished(dir_.fd(), {42, 123456789012});
  std::optional<unfinished_run> run = read_unfinished_run(dir_.fd());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->first_mail, 42);
  EXPECT_EQ(run->mbox_size, 123456789012);
  mark_run_unfinished(dir_.fd(), {7, 0});
  EXPECT_EQ(read_unfinished_run(dir_.fd())->first_mail, 7);
  mark_run_finished(dir_.fd());
  EXPECT_FALSE(read_unfinished_run(dir_.fd()));
  mark_run_finished(dir_.fd());  // already gone: fine
  // An empty directory shows that the temporary file went too, not just the record.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0);
}

TEST_F(UnfinishedRun, DamagedRecordAsksForEverything) {
  // In turn: nothing to read, one number, no number, a mail below 1, a negative size, and a space
  // where the newline belongs.
  for (const char* text : {"", "12", "x y\n", "0 5\n", "3 -1\n", "3 5 junk\n"}) {
    std::ofstream(dir_.path() / ".unfinished-run") << text;
    std::optional<unfinished_run> run = read_unfinished_run(dir_.fd());
    ASSERT_TRUE(run) << text;
    EXPECT_EQ(run->first_mail, 1) << text;
    EXPECT_EQ(run->mbox_size, 0) << text;
  }
}

}  // namespace
