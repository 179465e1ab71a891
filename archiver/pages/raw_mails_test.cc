#include "pages/raw_mails.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "pages/mail_page.h"

namespace {

// Each mail comes back whole, in the order asked, from a slot's buffer or
// mapped above max_mail_read, with or without the thread; a mail after a
// large one in the same slot is read whole into a fresh buffer.
TEST(RawMails, GivesEveryMailWholeInOrder) {
  const temp_dir dir;
  const std::vector<size_t> sizes = {10,         300 << 10, 7,  max_mail_read + 1, 4096,
                                     200 << 10,  1,         0,  max_mail_read,     12};
  std::vector<int64_t> numbers;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string bytes(sizes[i], static_cast<char>('a' + i));
    const int fd = openat(dir.fd(), std::to_string(i + 1).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    numbers.push_back(static_cast<int64_t>(i + 1));
  }
  numbers.push_back(99);  // no such file
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded);
    raw_mails mails(dir.fd(), numbers, 2, threaded, read_raw_mail);
    for (size_t i = 0; i < sizes.size(); ++i) {
      raw_mail* m = mails.next();
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->number, static_cast<int64_t>(i + 1));
      ASSERT_EQ(m->file.failed, file_map::none);
      EXPECT_EQ(m->file.view(), std::string(sizes[i], static_cast<char>('a' + i)));
    }
    raw_mail* missing = mails.next();
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->file.failed, file_map::open_failed);
    EXPECT_EQ(mails.next(), nullptr);
  }
}

}  // namespace
