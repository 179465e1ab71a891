#include "pages/mbox_writer.h"

#include "base/fd_io.h"
#include "base/stored_time.h"

namespace {
constexpr size_t buffer_size = 64 * 1024;
}

bool needs_mbox_quote(std::string_view line) {
  const size_t quotes = line.find_first_not_of('>');
  return quotes != std::string_view::npos && line.substr(quotes).starts_with("From ");
}

mbox_writer::mbox_writer(int fd) : fd_(fd) { buffer_.reserve(buffer_size); }

bool mbox_writer::flush() {
  if (fd_ < 0) return true;  // gathered in memory
  const bool ok = write_all(fd_, buffer_);
  buffer_.clear();
  return ok;
}

bool mbox_writer::write_to(int fd) {
  fd_ = fd;
  const bool ok = flush();
  // What held the mbox (up to twice the bytes gathered) shrinks to the
  // buffer of a writer to a descriptor.
  buffer_.shrink_to_fit();
  buffer_.reserve(buffer_size);
  return ok;
}

bool mbox_writer::put(std::string_view bytes) {
  if (fd_ < 0 || buffer_.size() + bytes.size() <= buffer_size) {
    buffer_.append(bytes);
    return true;
  }
  if (!flush()) return false;
  // Large runs of the mail go straight from its mapping to the descriptor.
  if (bytes.size() >= buffer_size) return write_all(fd_, bytes);
  buffer_.append(bytes);
  return true;
}

bool mbox_writer::append(std::string_view from_line, std::string_view mail) {
  bool ok = put(from_line);
  // `pending` is the part of the mail not yet handed to put(); it grows
  // line by line and is cut before every line that takes a quote.
  size_t pending = 0;
  size_t line = 0;
  while (ok && line < mail.size()) {
    const size_t eol = mail.find('\n', line);
    const size_t next = eol == std::string_view::npos ? mail.size() : eol + 1;
    if (needs_mbox_quote(mail.substr(line, next - line))) {
      ok = put(mail.substr(pending, line - pending)) && put(">");
      pending = line;
    }
    line = next;
  }
  if (ok) ok = put(mail.substr(pending)) && put("\n");
  if (!ok) {
    buffer_.clear();
    return false;
  }
  return flush();
}

std::string mbox_from_line(int64_t seconds) {
  return "From nobody " + format_stored_time(seconds, "%a %b %d %H:%M:%S %Y") + "\n";
}
