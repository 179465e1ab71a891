/*
 * Lists real temporary directories and compares the sorted names, then checks the result and errno
 * when the descriptor cannot be listed.
 */
#include "base/list_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/testing.h"
#include "base/unique_fd.h"

namespace {

std::vector<std::string> names_in(int dir_fd, listing* result) {
  std::vector<std::string> names;
  *result = list_directory(dir_fd, [&](std::string_view name) { names.emplace_back(name); });
  // The file system gives the names in no fixed order, so they are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ListDirectory, GivesEveryEntryButTheDotsAndLeavesTheDescriptorAsItWas) {
  temp_dir dir;
  // Two names begin with dots without being "." or "..", so a filter that looked only at the first
  // characters would lose them.
  for (const char* name : {"1", "..x", ".hidden", "caf\xc3\xa9"})
    unique_fd(openat(dir.fd(), name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(mkdirat(dir.fd(), "sub", 0755), 0);
  // In byte order, as the sort leaves them: '.' comes before '1', and that before the letters.
  const std::vector<std::string> want = {"..x", ".hidden", "1", "caf\xc3\xa9", "sub"};
  // Twice through the same descriptor: the first listing does not use up
  // its offset.
  for (int round = 0; round < 2; ++round) {
    listing result;
    EXPECT_EQ(names_in(dir.fd(), &result), want) << round;
    EXPECT_EQ(result, listing::done);
  }
  listing result;
  const unique_fd empty(openat(dir.fd(), "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A new directory holds only the two dot entries, so nothing is reported.
  EXPECT_EQ(names_in(empty.get(), &result), std::vector<std::string>{});
  EXPECT_EQ(result, listing::done);
}

TEST(ListDirectory, ADescriptorThatIsNoDirectoryFailsToOpen) {
  temp_dir dir;
  const unique_fd file(openat(dir.fd(), "f", O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  const struct {
    int fd;
    int error;
  } cases[] = {{file.get(), ENOTDIR}, {-1, EBADF}};
  // Opening "." relative to a regular file gives ENOTDIR, and relative to -1 EBADF; entry is not
  // called in either case.
  for (const auto& c : cases) {
    listing result;
    EXPECT_EQ(names_in(c.fd, &result), std::vector<std::string>{}) << c.fd;
    EXPECT_EQ(result, listing::open_failed) << c.fd;
    EXPECT_EQ(errno, c.error) << c.fd;
  }
}

}  // namespace
