#include "base/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/testing.h"
#include "base/unique_fd.h"

namespace {

std::string read_back(int fd) {
  std::string out;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

TEST(FdIo, CopiesAcrossManyChunks) {
  unique_fd from = anonymous_temp_file();
  unique_fd to = anonymous_temp_file();
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(write_all(from.get(), data));
  lseek(from.get(), 0, SEEK_SET);
  ASSERT_TRUE(copy_fd(from.get(), to.get()));
  EXPECT_EQ(read_back(to.get()), data);
}

TEST(FdIo, ReportsWriteErrors) {
  unique_fd ro(open("/dev/null", O_RDONLY));
  EXPECT_FALSE(write_all(ro.get(), "x"));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
