/*
 * Writes pages through rewrite_file into a temporary directory and reads the results back by path.
 * The first test rewrites one name with contents of changing length, then tries a path whose
 * parent is missing. The second puts links, a FIFO and a directory at the page's name and expects
 * a refusal with a given errno, with nothing behind those names altered.
 */
#include "base/rewrite_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fd_io.h"
#include "base/testing.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RewriteFile, ShorterLongerAndNewContent) {
  const temp_dir temp;
  const std::filesystem::path& dir = temp.path();
  const int dir_fd = temp.fd();
  // The final mode is 0644 less the umask, so a fixed 022 makes the check below independent of the
  // caller's setting.
  const mode_t old_mask = umask(022);
  // The first text creates the file and the rest overwrite it. "short\n" puts 6 bytes over 28, so
  // without the cut in finish() the old tail would remain; the empty text needs a cut to 0.
  for (const char* content : {"a fairly long first version\n", "short\n", "", "longer again\n"}) {
    {
      rewrite_file file(dir_fd, "page.html", 0644);
      ASSERT_TRUE(file.ok());
      const std::string text = content;
      ASSERT_TRUE(write_all(file.fd(), text));
      ASSERT_TRUE(file.finish(static_cast<off_t>(text.size())));
    }
    const std::string text = content;
    EXPECT_EQ(slurp(dir / "page.html"), text);
  }
  umask(old_mask);
  struct stat st;
  ASSERT_EQ(stat((dir / "page.html").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  rewrite_file file(dir_fd, "missing/page.html", 0644);
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(errno, ENOENT);
}

// What is not a regular file at the page's name fails at once and stays as
// it was: a link is not followed, a FIFO does not wait for a reader.
TEST(RewriteFile, WhatIsNoRegularFileIsLeftAlone) {
  const temp_dir temp;
  const std::filesystem::path& dir = temp.path();
  {
    std::ofstream(dir / "outside") << "outside\n";
  }
  std::filesystem::create_symlink(dir / "outside", dir / "link.html");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.html");
  ASSERT_EQ(mkfifo((dir / "fifo.html").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "dir.html");
  const struct {
    const char* name;
    int error;
  } cases[] = {{"link.html", ELOOP}, {"dangling.html", ELOOP}, {"fifo.html", ENXIO},
               {"dir.html", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an error left by the previous case cannot pass for this one's.
    errno = 0;
    rewrite_file file(temp.fd(), c.name, 0644);
    EXPECT_FALSE(file.ok());
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(slurp(dir / "outside"), "outside\n");
  // Creating through the dangling link would have made its target appear.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo.html"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "dir.html"));
}

}  // namespace
