/*
 * Runs map_file_at and read_file_at over small files, an empty file, a missing name and a
 * directory, all made in a temporary directory. A table holds the expected failed step and bytes
 * for each name, and one loop compares them with the returned file_map. The second test hands the
 * same buffer to every call, so the order of its table matters.
 */
#include "base/mapped_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing.h"

namespace {

TEST(MapFileAt, EachStepAndTheTwoEmptyFileRules) {
  temp_dir dir;
  std::ofstream(dir.path() / "mail", std::ios::binary) << "Subject: x\n\nbody\n";
  std::ofstream(dir.path() / "empty", std::ios::binary);
  std::filesystem::create_directory(dir.path() / "folder");
  // Both functions take names relative to a directory, so the test needs a descriptor of the
  // directory itself.
  const unique_fd dir_fd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir_fd);

  const struct {
    const char* name;
    empty_file empty;
    file_map::failure failed;
    int error;  // -1: any
    std::string_view text;
  } cases[] = {
      {"mail", empty_file::failure, file_map::none, 0, "Subject: x\n\nbody\n"},
      {"empty", empty_file::empty_text, file_map::none, 0, ""},
      {"empty", empty_file::failure, file_map::map_failed, EINVAL, ""},
      {"missing", empty_file::empty_text, file_map::open_failed, ENOENT, ""},
      // mmap refuses a directory (ENODEV; EINVAL where it reports no size).
      {"folder", empty_file::failure, file_map::map_failed, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const file_map f = map_file_at(dir_fd.get(), c.name, c.empty);
    EXPECT_EQ(f.failed, c.failed);
    if (c.error >= 0) {
      EXPECT_EQ(f.error, c.error);
    }
    EXPECT_EQ(f.view(), c.text);
    // A failure at the map step leaves the descriptor open, so only the missing file comes back
    // without one.
    EXPECT_EQ(static_cast<bool>(f.fd), c.failed != file_map::open_failed);
  }
}

// One buffer over files of several sizes: each view is exactly its file,
// whatever a longer file left in the buffer; a file above the limit is
// mapped and leaves the buffer as it was.
TEST(ReadFileAt, OneBufferForFileAfterFile) {
  temp_dir dir;
  // 5000 bytes exceed the limit of 4096 passed below, which sends this file, and no other in the
  // table, to the mapping.
  const std::string big(5000, 'b');
  std::ofstream(dir.path() / "long", std::ios::binary) << "Subject: a longer one\n\nbody\n";
  std::ofstream(dir.path() / "short", std::ios::binary) << "S: x\n\nb\n";
  std::ofstream(dir.path() / "big", std::ios::binary) << big;
  std::ofstream(dir.path() / "empty", std::ios::binary);
  std::filesystem::create_directory(dir.path() / "folder");
  const unique_fd dir_fd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir_fd);

  // Lives outside the loop: "short" is read right after "long", so a view sized by the buffer
  // instead of the file would show leftover bytes.
  std::string buffer;
  const struct {
    const char* name;
    file_map::failure failed;
    std::string_view text;
    bool mapped;
  } cases[] = {
      {"long", file_map::none, "Subject: a longer one\n\nbody\n", false},
      {"short", file_map::none, "S: x\n\nb\n", false},
      {"big", file_map::none, big, true},
      {"empty", file_map::none, "", false},
      {"missing", file_map::open_failed, "", false},
      {"folder", file_map::map_failed, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const file_map f = read_file_at(dir_fd.get(), c.name, buffer, 4096);
    EXPECT_EQ(f.failed, c.failed);
    EXPECT_EQ(f.view(), c.text);
    EXPECT_EQ(f.contents.mapped(), c.mapped);
  }
  // Reading the 5000 bytes of "big" through the buffer would have grown it past this bound.
  EXPECT_LE(buffer.size(), 4096u);
}

}  // namespace
