#include "pages/mbox_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/testing.h"
#include "base/unique_fd.h"

namespace {

std::string contents(int fd) {
  std::string out;
  char buf[8192];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// What an mboxrd reader does to an entry's body: one ">" less on every
// line that matches ^>+From .
std::string unquote(const std::string& text) {
  std::string out;
  size_t line = 0;
  while (line < text.size()) {
    size_t next = text.find('\n', line);
    next = next == std::string::npos ? text.size() : next + 1;
    std::string_view l(text.data() + line, next - line);
    const size_t quotes = l.find_first_not_of('>');
    if (quotes > 0 && quotes != std::string_view::npos && l.substr(quotes).starts_with("From "))
      l.remove_prefix(1);
    out += l;
    line = next;
  }
  return out;
}

TEST(MboxWriter, QuotesFromLines) {
  struct {
    const char* mail;
    const char* body;  // as it must stand in the mbox
  } cases[] = {
      {"Subject: a\n\nFrom here on\n", "Subject: a\n\n>From here on\n"},
      {"S: a\n\n>From x\n>>From y\n", "S: a\n\n>>From x\n>>>From y\n"},
      {"S: a\n\nFrom\n From x\nFrom:\nfrom x\n>From",
       "S: a\n\nFrom\n From x\nFrom:\nfrom x\n>From"},
      {"From x at the start\n\nbody", ">From x at the start\n\nbody"},
      {"S: a\n\nlast line From x", "S: a\n\nlast line From x"},
      {"S: a\r\n\r\nFrom x\r\n", "S: a\r\n\r\n>From x\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mail);
    unique_fd fd = anonymous_temp_file();
    mbox_writer writer(fd.get());
    ASSERT_TRUE(writer.append("From nobody Thu Jan  1 00:00:00 1970\n", c.mail));
    EXPECT_EQ(contents(fd.get()),
              std::string("From nobody Thu Jan  1 00:00:00 1970\n") + c.body + "\n");
  }
}

// A mail far larger than the writer's buffer, with quoted lines on and
// around buffer boundaries, comes back whole from an mboxrd reader, and
// successive entries follow each other.
TEST(MboxWriter, LargeMailsRoundTrip) {
  std::string mail = "Subject: big\n\n";
  for (int i = 0; mail.size() < 300000; ++i) {
    mail += std::string(static_cast<size_t>(i * 37 % 5000), 'x') + "\n";
    mail += std::string(static_cast<size_t>(i % 3), '>') + "From line " + std::to_string(i) + "\n";
  }
  const std::string one_line(10 * 1024 * 1024, 'y');
  unique_fd fd = anonymous_temp_file();
  mbox_writer writer(fd.get());
  ASSERT_TRUE(writer.append("From a\n", mail));
  ASSERT_TRUE(writer.append("From b\n", one_line));
  const std::string out = contents(fd.get());
  const size_t second = out.find("\nFrom b\n");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(unquote(out.substr(7, second - 7)), mail);
  EXPECT_EQ(out.substr(second + 8), one_line + "\n");
  EXPECT_EQ(out.find("\nFrom "), second) << "an unquoted From line inside a mail";

  // Gathered in memory, the same entries make the same bytes.
  mbox_writer gathered;
  ASSERT_TRUE(gathered.append("From a\n", mail));
  ASSERT_TRUE(gathered.append("From b\n", one_line));
  EXPECT_TRUE(gathered.take() == out);
}

TEST(MboxWriter, ReportsWriteErrors) {
  unique_fd full(open("/dev/full", O_WRONLY));
  ASSERT_TRUE(full);
  mbox_writer writer(full.get());
  errno = 0;
  EXPECT_FALSE(writer.append("From x\n", "S: a\n\nbody\n"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(writer.append("From x\n", std::string(200000, 'z')));
}

}  // namespace
