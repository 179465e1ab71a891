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

namespace {

// Writes all of `bytes` to standard error; false on an error.
bool write_all(const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDERR_FILENO, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

progress_line::progress_line(std::function<progress_counts()> sample) : sample_(std::move(sample)) {
  if (!isatty(STDERR_FILENO)) return;
  const cookie_io_functions_t io{nullptr, &write_message, nullptr, nullptr};
  messages_ = fopencookie(this, "w", io);
  if (messages_ != nullptr) {
    std::setvbuf(messages_, nullptr, _IONBF, 0);
    saved_stderr_ = stderr;
    stderr = messages_;
  }
  thread_ = std::thread([this] { show(); });
}

progress_line::~progress_line() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  if (messages_ != nullptr) {
    stderr = saved_stderr_;
    std::fclose(messages_);
  }
}

void progress_line::erase() {
  if (!shown_) return;
  constexpr char erase_line[] = "\r\033[K";
  write_all(erase_line, sizeof erase_line - 1);
  shown_ = false;
}

ssize_t progress_line::write_message(void* cookie, const char* bytes, size_t size) {
  progress_line& self = *static_cast<progress_line*>(cookie);
  std::lock_guard lock(self.mutex_);
  self.erase();
  self.message_written_ = true;
  return write_all(bytes, size) ? static_cast<ssize_t>(size) : -1;
}

void progress_line::show() {
  const clock_type::time_point start = clock_type::now();
  clock_type::time_point pages_start{};
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval, [this] { return stop_; })) {
    // A turn just after a message waits for the next, so that a message that
    // ends the process (err, errx) is the last thing on the terminal.
    if (std::exchange(message_written_, false)) continue;
    const clock_type::time_point now = clock_type::now();
    const auto [mails, pages] = sample_();
    if (pages > 0 && pages_start == clock_type::time_point{}) pages_start = now - interval;
    const std::chrono::duration<double> spent = now - (pages > 0 ? pages_start : start);
    const double rate = static_cast<double>(pages > 0 ? pages : mails) / spent.count();
    // Back to the line's start, the text, and the rest of the old line
    // erased.
    const std::string line =
        "\r" + progress_text(program_invocation_short_name, mails, pages, rate) + "\033[K";
    shown_ = write_all(line.data(), line.size()) || shown_;
  }
  erase();
}
