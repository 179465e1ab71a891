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
  const mode_t old_mask = umask(022);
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

}  // namespace
