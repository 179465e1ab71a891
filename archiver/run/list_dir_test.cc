/*
 * Checks the readers of the list directory: parse_size on plain strings, the others on files made
 * in a temporary directory. ListDir::put writes the files, and paths are then resolved below the
 * directory's descriptor, as in a run. The cases dwell on the differences callers depend on:
 * missing against unreadable against empty, and "invalid" against out of range.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/testing.h"
#include "base/unique_fd.h"
#include "run/run.h"

namespace {

struct size_case {
  const char* text;
  uint64_t value;
  const char* error;  // nullptr for success
};

TEST(ParseSize, AcceptedAndRejectedForms) {
  // The limit is met exactly: before the last digit the value is 1844674407370955161, which may
  // still take a 5 but not a 6. White space is skipped in front only, so "12\r", as
  // read_first_line returns it from a CRLF file, is invalid.
  const size_case cases[] = {
      {"12", 12, nullptr},
      {" 12", 12, nullptr},
      {"\t+12", 12, nullptr},
      {"+12", 12, nullptr},
      {"0", 0, nullptr},
      {"18446744073709551615", UINT64_MAX, nullptr},
      {"18446744073709551616", 0, "too large"},
      {"99999999999999999999999", 0, "too large"},
      {"12abc", 0, "invalid"},
      {"12 ", 0, "invalid"},
      {"12\r", 0, "invalid"},
      {"-1", 0, "invalid"},
      {"+", 0, "invalid"},
      {"", 0, "invalid"},
      {"abc", 0, "invalid"},
      {"++1", 0, "invalid"},
  };
  for (const auto& c : cases) {
    // Preset to a text so that success has to overwrite it with nullptr.
    const char* error = "unset";
    EXPECT_EQ(parse_size(c.text, 0, UINT64_MAX, &error), c.value) << c.text;
    if (c.error == nullptr)
      EXPECT_EQ(error, nullptr) << c.text;
    else
      EXPECT_STREQ(error, c.error) << c.text;
  }
}

TEST(ParseSize, BoundsAndMissingText) {
  const char* error;
  EXPECT_EQ(parse_size("5", 6, 10, &error), 0u);
  EXPECT_STREQ(error, "too small");
  EXPECT_EQ(parse_size("11", 6, 10, &error), 0u);
  EXPECT_STREQ(error, "too large");
  // An empty range, min above max, is refused before the text is looked at, though 7 is a proper
  // number.
  EXPECT_EQ(parse_size("7", 10, 6, &error), 0u);
  EXPECT_STREQ(error, "invalid");
  EXPECT_EQ(parse_size(std::nullopt, 0, 10, &error), 0u);
  EXPECT_STREQ(error, "invalid");
}

class ListDir : public ::testing::Test {
 protected:
  void put(const char* name, const std::string& content) {
    // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of the
    // statement, so the content is on file before a test reads it. A folder in `name` must exist
    // already: a failed open is not reported here.
    std::ofstream(dir_.path() / name, std::ios::binary) << content;
  }
  temp_dir dir_;
};

TEST_F(ListDir, FirstLineKeepsCarriageReturnAndDropsOneLineFeed) {
  put("a", "first line\r\nsecond\n");
  put("b", "no newline");
  put("c", "");
  put("d", "\n\n");
  EXPECT_EQ(read_first_line(dir_.fd(), "a").text, "first line\r");
  EXPECT_EQ(read_first_line(dir_.fd(), "b").text, "no newline");
  // An empty file gives an empty line, not nullopt, which stands for a file that could not be
  // opened or read.
  EXPECT_EQ(read_first_line(dir_.fd(), "c").text, "");
  EXPECT_EQ(read_first_line(dir_.fd(), "d").text, "");
  first_line missing = read_first_line(dir_.fd(), "missing");
  EXPECT_FALSE(missing.opened);
  EXPECT_FALSE(missing.text);
}

TEST_F(ListDir, DirectoryIsOpenedButHasNoLine) {
  mkdir((dir_.path() / "sub").c_str(), 0755);
  // Opening a directory read-only succeeds but read() on it fails, and with nothing collected the
  // text stays nullopt.
  first_line sub = read_first_line(dir_.fd(), "sub");
  EXPECT_TRUE(sub.opened);
  EXPECT_FALSE(sub.text);
}

TEST_F(ListDir, LongFirstLine) {
  // Far longer than the 512-byte buffer: 195 full reads give 99840 bytes, and the line feed comes
  // in the 196th after 160 more.
  std::string long_line(100000, 'x');
  put("long", long_line + "\nrest");
  EXPECT_EQ(read_first_line(dir_.fd(), "long").text, long_line);
}

TEST_F(ListDir, ControlFilePresence) {
  mkdir((dir_.path() / "control").c_str(), 0755);
  // Empty on purpose: being readable is enough, whatever the content.
  put("control/noarchive", "");
  EXPECT_TRUE(control_file_present(dir_.fd(), "control/noarchive"));
  EXPECT_FALSE(control_file_present(dir_.fd(), "control/nombox"));
}

TEST_F(ListDir, HighestMailFileOfTheArchive) {
  EXPECT_FALSE(find_archive_files(dir_.fd()).present);
  mkdir((dir_.path() / "archive").c_str(), 0755);
  EXPECT_TRUE(find_archive_files(dir_.fd()).present);
  EXPECT_EQ(find_archive_files(dir_.fd()).highest, 0);
  // Names that are not plain mail numbers must not raise the maximum: 99.tmp would make it 99, and
  // 9223372036854775808 is one more than an int64_t holds.
  for (const char* name : {"archive/3", "archive/12", "archive/012", "archive/99.tmp",
                           "archive/.importing", "archive/9223372036854775808"})
    put(name, "");
  EXPECT_EQ(find_archive_files(dir_.fd()).highest, 12);
}

}  // namespace
