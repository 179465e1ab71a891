/*
 * Sends data through temporary files and a pipe and compares what arrives, then checks that a
 * failed write returns false with its errno.
 */
#include "base/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>

#include "base/testing.h"
#include "base/unique_fd.h"

namespace {

std::string read_back(int fd) {
  std::string out;
  char buf[4096];
  // The writes before left the offset at the end.
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

TEST(FdIo, CopiesAcrossManyChunks) {
  unique_fd from = anonymous_temp_file();
  unique_fd to = anonymous_temp_file();
  std::string data;
  // 5,000 bytes make four full chunks of 1,024 and a last one of 904. The pattern's period of 26
  // does not divide 1,024, so swapped chunks would show.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(write_all(from.get(), data));
  lseek(from.get(), 0, SEEK_SET);
  ASSERT_TRUE(copy_fd(from.get(), to.get()));
  EXPECT_EQ(read_back(to.get()), data);
}

TEST(FdIo, WritesTwoPartsWholeThroughShortWrites) {
  // A pipe of one page takes a few kilobytes per write: the writes stop
  // inside the first part, at its end and inside the second.
  const std::string first(10000, 'f');
  const std::string second(30000, 's');
  struct part_case {
    std::string_view first, second;
  };
  const part_case cases[] = {
      {first, second}, {"From x\n", second}, {first, ""}, {"", second}, {"", ""}};
  for (const part_case& c : cases) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    unique_fd reader(ends[0]), writer(ends[1]);
    fcntl(writer.get(), F_SETPIPE_SZ, 4096);
    std::string got;
    // The pipe must be drained beside the writing: 40,000 bytes do not fit into it, and the write
    // would block for good.
    std::thread drain([&] {
      char buf[1000];
      ssize_t n;
      while ((n = read(reader.get(), buf, sizeof buf)) > 0) got.append(buf, n);
    });
    const bool ok = write_all(writer.get(), c.first, c.second);
    // Closing the only write end gives the reader its end of file; without it the join would never
    // return.
    writer.reset();
    drain.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(got == std::string(c.first) + std::string(c.second))
        << c.first.size() << " + " << c.second.size() << " bytes, got " << got.size();
  }
}

TEST(FdIo, ReportsWriteErrors) {
  // Writing to a descriptor opened only for reading fails with EBADF.
  unique_fd ro(open("/dev/null", O_RDONLY));
  EXPECT_FALSE(write_all(ro.get(), "x"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(write_all(ro.get(), "x", "y"));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
