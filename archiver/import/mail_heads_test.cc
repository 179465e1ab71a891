#include "import/mail_heads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/testing.h"

namespace {

class MailHeads : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::string& bytes) {
    const int fd = openat(dir_.fd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  temp_dir dir_;
};

// Every number comes back once, in the order given, with its own head,
// whatever the window and with or without the thread; what is not a mail
// file comes back as the step that failed.
TEST_F(MailHeads, GivesEachFileInOrderWithItsHead) {
  std::vector<int64_t> numbers;
  for (int64_t n = 1; n <= 300; ++n) {
    numbers.push_back(n);
    if (n % 50 == 7) continue;  // missing
    if (n % 50 == 8) {
      put(std::to_string(n), "");
      continue;
    }
    if (n % 50 == 9) {
      ASSERT_EQ(mkdirat(dir_.fd(), std::to_string(n).c_str(), 0755), 0);
      continue;
    }
    // Heads longer than the first read, some, and bodies of every size.
    const std::string header = "Subject: mail " + std::to_string(n) + "\n" +
                               (n % 3 == 0 ? "X-Long: " + std::string(20000, 'h') + "\n" : "");
    put(std::to_string(n), header + "\n" + std::string(static_cast<size_t>(n) * 97, 'b'));
  }
  for (const bool threaded : {false, true})
    for (const size_t window : {2u, 5u, 64u}) {
      SCOPED_TRACE(testing::Message() << threaded << " " << window);
      mail_heads heads(dir_.fd(), numbers, window, threaded, read_mail_head);
      int64_t expected = 1;
      while (mail_head* h = heads.next()) {
        ASSERT_EQ(h->number, expected);
        const int64_t n = expected++;
        if (n % 50 == 7) {
          EXPECT_EQ(h->file.failed, file_map::open_failed);
          EXPECT_EQ(h->file.error, ENOENT);
        } else if (n % 50 == 8) {
          EXPECT_EQ(h->file.failed, file_map::map_failed);
          EXPECT_EQ(h->file.error, EINVAL);
        } else if (n % 50 == 9) {
          EXPECT_EQ(h->file.failed, file_map::map_failed);
          EXPECT_EQ(h->file.error, ENODEV);
        } else {
          ASSERT_EQ(h->file.failed, file_map::none);
          ASSERT_TRUE(h->head.bounds());
          const std::string subject = "Subject: mail " + std::to_string(n) + "\n";
          EXPECT_EQ(h->head.text().substr(0, subject.size()), subject);
          // The body is read on demand through the file the head keeps open.
          EXPECT_EQ(h->head.read_body(), std::string(static_cast<size_t>(n) * 97, 'b'));
        }
      }
      EXPECT_EQ(expected, 301);
      EXPECT_EQ(heads.next(), nullptr);
    }
}

}  // namespace
