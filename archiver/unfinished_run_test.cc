#include "unfinished_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/unique_fd.h"

namespace {

class UnfinishedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/unfinished_XXXXXX";
    dir_ = mkdtemp(tmpl);
    fd_.reset(open(dir_.c_str(), O_RDONLY | O_DIRECTORY));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  unique_fd fd_;
};

TEST_F(UnfinishedRun, RecordRoundTripAndRemoval) {
  EXPECT_FALSE(read_unfinished_run(fd_.get()));
  mark_run_unfinished(fd_.get(), {42, 123456789012});
  std::optional<unfinished_run> run = read_unfinished_run(fd_.get());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->first_mail, 42);
  EXPECT_EQ(run->mbox_size, 123456789012);
  mark_run_unfinished(fd_.get(), {7, 0});
  EXPECT_EQ(read_unfinished_run(fd_.get())->first_mail, 7);
  mark_run_finished(fd_.get());
  EXPECT_FALSE(read_unfinished_run(fd_.get()));
  mark_run_finished(fd_.get());  // already gone: fine
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 0);
}

TEST_F(UnfinishedRun, DamagedRecordAsksForEverything) {
  for (const char* text : {"", "12", "x y\n", "0 5\n", "3 -1\n", "3 5 junk\n"}) {
    std::ofstream(dir_ / ".unfinished-run") << text;
    std::optional<unfinished_run> run = read_unfinished_run(fd_.get());
    ASSERT_TRUE(run) << text;
    EXPECT_EQ(run->first_mail, 1) << text;
    EXPECT_EQ(run->mbox_size, 0) << text;
  }
}

}  // namespace
