#include "base/spill_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/testing.h"

namespace {

// The bytes that write_to() gives, read back from a file.
std::string written(const spill_buffer& b, const std::filesystem::path& path) {
  unique_fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd);
  EXPECT_TRUE(b.write_to(fd.get()));
  std::string out(static_cast<size_t>(lseek(fd.get(), 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd.get(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

// Below, at and far past the bound, in pieces of several sizes: the bytes
// come back whole and in order, and the temporary file leaves no name in
// the directory.
TEST(SpillBuffer, GivesBackEveryByteInOrder) {
  temp_dir dir;
  unique_fd dir_fd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const struct {
    size_t pieces, piece;
    bool spilled;
  } cases[] = {{0, 1, false}, {3, 10, false}, {10, 100, true}, {1000, 7, true}, {1, 5000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces * c.piece);
    spill_buffer b(dir_fd.get(), 1000);
    std::string expected;
    for (size_t i = 0; i < c.pieces; ++i) {
      std::string piece(c.piece, static_cast<char>('a' + i % 26));
      b.append(piece);
      expected += piece;
    }
    EXPECT_EQ(b.spilled(), c.spilled);
    EXPECT_EQ(b.size(), static_cast<off_t>(expected.size()));
    EXPECT_EQ(b.error(), 0);
    EXPECT_EQ(written(b, dir.path() / "out"), expected);
    size_t names = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++names;
    EXPECT_EQ(names, 1u);  // only "out"
    b.clear();
    EXPECT_EQ(b.size(), 0);
    b.append("again");
    EXPECT_EQ(written(b, dir.path() / "out"), "again");
  }
}

// A descriptor that is no directory makes no temporary file: the bytes stay
// in memory.
TEST(SpillBuffer, StaysInMemoryWithoutATemporaryFile) {
  spill_buffer b(-1, 10);
  b.append(std::string(100, 'x'));
  b.append("y");
  EXPECT_FALSE(b.spilled());
  EXPECT_EQ(b.memory(), std::string(100, 'x') + "y");
}

}  // namespace
