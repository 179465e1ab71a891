// The progress line of a long run on a terminal.

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

#include "cli.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::chrono::milliseconds interval{250};

}  // namespace

std::string progress_text(const char* name, int64_t mails, int64_t pages, double rate) {
  char line[160];
  std::snprintf(line, sizeof line,
                "%s: %" PRId64 " mails imported, %" PRId64 " pages written, %.0f %s/s", name, mails,
                pages, rate, pages > 0 ? "pages" : "mails");
  return line;
}

progress_line::progress_line(int fd, std::function<progress_counts()> sample)
    : fd_(fd), sample_(std::move(sample)) {
  if (isatty(fd_)) thread_ = std::thread([this] { show(); });
}

progress_line::~progress_line() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void progress_line::show() {
  const clock_type::time_point start = clock_type::now();
  clock_type::time_point pages_start{};
  bool shown = false;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval, [this] { return stop_; })) {
    const clock_type::time_point now = clock_type::now();
    const auto [mails, pages] = sample_();
    if (pages > 0 && pages_start == clock_type::time_point{}) pages_start = now - interval;
    const std::chrono::duration<double> spent = now - (pages > 0 ? pages_start : start);
    const double rate = static_cast<double>(pages > 0 ? pages : mails) / spent.count();
    // Back to the line's start, the text, and the rest of the old line
    // erased.
    const std::string line =
        "\r" + progress_text(program_invocation_short_name, mails, pages, rate) + "\033[K";
    shown = write(fd_, line.data(), line.size()) > 0 || shown;
  }
  if (shown) {
    constexpr char erase[] = "\r\033[K";
    [[maybe_unused]] const ssize_t ignored = write(fd_, erase, sizeof erase - 1);
  }
}
