/*
 * Checks the option scan, the progress text and the live progress line. The first two are pure
 * calls compared with expected results. The last two tests swap descriptor 2 for a pseudo-terminal
 * or a pipe, let the line's own thread run for a few of its 250 ms turns, and then compare the
 * bytes that came out. In both, the redirection is declared before the line, so the line is
 * destroyed first and its last output still reaches the substitute.
 */
#include "cli.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace {

TEST(FindCommonOption, AsGetoptWouldMeetIt) {
  struct test_case {
    std::vector<const char*> args;
    common_option expected;
  };
  const test_case cases[] = {
      {{"--help"}, common_option::help},
      {{"--version"}, common_option::version},
      {{"-v", "--version", "--help"}, common_option::version},
      {{"-m", "list", "--help"}, common_option::help},
      {{"file", "--help"}, common_option::help},  // getopt permutes operands
      {{}, common_option::none},
      {{"-m", "--help"}, common_option::none},  // the argument of -m
      {{"-t", "x", "-A", "--version"}, common_option::none},
      {{"-vm", "--help"}, common_option::none},  // -m at a word's end takes the next
      {{"-mlist", "--help"}, common_option::help},
      {{"-v", "--", "--help"}, common_option::none},
      {{"--helpx", "-"}, common_option::none},
      {{"-:", "--help"}, common_option::help},  // ':' is no option
  };
  for (const test_case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("prog")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    // The count leaves out the closing null pointer. In this option string m, t and A take an
    // argument: "-vm" ends in m and so swallows the "--help" after it, while "-mlist" carries its
    // argument along and leaves "--help" to be found.
    EXPECT_EQ(find_common_option(static_cast<int>(argv.size()) - 1, argv.data(), "am:t:A:v"),
              c.expected)
        << (c.args.empty() ? "" : c.args.back());
  }
}

TEST(ProgressText, RateOfPagesOnceThereArePages) {
  // The caller supplies the rate; the text rounds it, 249.6 to 250, and names its unit by whether
  // the page count is above zero.
  EXPECT_EQ(progress_text("archiver", 1200, 0, 249.6),
            "archiver: 1200 mails imported, 0 pages written, 250 mails/s");
  EXPECT_EQ(progress_text("archiver", 1200, 340, 80.2),
            "archiver: 1200 mails imported, 340 pages written, 80 pages/s");
}

// Puts `fd` in the place of standard error while it lives.
class stderr_on {
 public:
  // The old descriptor is duplicated in the initializer, before the body replaces it; the
  // destructor's body runs while that duplicate is still open.
  explicit stderr_on(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~stderr_on() { dup2(saved_.get(), STDERR_FILENO); }

 private:
  unique_fd saved_;
};

// Reads what a terminal's other side shows until `fd` has been quiet for
// half a second.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 500) > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // Zero or an error ends the reading as well, since a hung-up descriptor would keep poll
    // returning at once.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(ProgressLine, UpdatedInPlaceOnATerminalWithMessagesOnLinesOfTheirOwn) {
  int controller = -1, terminal = -1;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  unique_fd controller_fd(controller), terminal_fd(terminal);
  FILE* const original = stderr;
  // Atomic because the line's thread samples them while the test changes them.
  std::atomic<int64_t> mails{0}, pages{0};
  {
    stderr_on redirected(terminal_fd.get());
    progress_line line([&] { return progress_counts{mails, pages}; });
    mails = 7;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    warnx("careful");
    // The turn right after a message draws nothing, so the line returns on the second, at most
    // about 500 ms later.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    pages = 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  EXPECT_EQ(stderr, original);
  const std::string shown = drain(controller_fd.get());
  const std::string name = program_invocation_short_name;
  const std::string first = "\r" + name + ": 7 mails imported, 0 pages written, ";
  // The end of a drawn line, its erasure, then the message; the terminal turns "\n" into "\r\n".
  const std::string erased_then_message = "\033[K\r\033[K" + name + ": careful\r\n";
  const size_t message = shown.find(erased_then_message);
  ASSERT_NE(message, std::string::npos) << shown;
  // Also fails when the first text is absent, as npos is below no position.
  EXPECT_LT(shown.find(first), message) << shown;
  // Drawn again below the message, the pages counted, then erased.
  EXPECT_NE(shown.find("\r" + name + ": 7 mails imported, 3 pages written, ", message),
            std::string::npos)
      << shown;
  // The first newline shown is the message's own, so no drawing before it moved down a line.
  EXPECT_EQ(shown.find('\n'), message + erased_then_message.size() - 1) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
}

TEST(ProgressLine, NothingWhenNotATerminal) {
  int ends[2];
  // Non-blocking, so that a missing message fails the test instead of hanging the read while the
  // writer is open.
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  unique_fd reader(ends[0]), writer(ends[1]);
  FILE* const original = stderr;
  {
    stderr_on redirected(writer.get());
    progress_line line([] { return progress_counts{7, 0}; });
    EXPECT_EQ(stderr, original);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    warnx("careful");
  }
  char buf[256];
  const ssize_t n = read(reader.get(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            std::string(program_invocation_short_name) + ": careful\n");
}

}  // namespace
