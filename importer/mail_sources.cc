#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc_format.h"
#include "base/list_directory.h"
#include "base/unique_fd.h"
#include "mail_import.h"

namespace {

constexpr size_t buffer_size = 64 * 1024;

/// One read of a stream into a buffer of its own, restarted after EINTR.
/// Returns the bytes read, 0 at the end, -1 with errno set on failure.
ssize_t read_some(int fd, char* data, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

/// A stream cut into lines, or into pieces of a line when a line is longer
/// than the buffer. A piece stays valid until the next call.
class line_reader {
 public:
  explicit line_reader(int fd) : fd_(fd), buffer_(buffer_size, '\0') {}

  struct piece {
    std::string_view bytes;
    bool line_start;  ///< the piece starts a line
    bool line_end;    ///< the piece ends with its line's line feed
  };

  /// The next piece; false at the end of the stream, or on a read error
  /// (then failed() is true and errno set).
  bool next(piece& out) {
    for (;;) {
      const std::string_view held(buffer_.data() + start_, end_ - start_);
      const size_t lf = held.find('\n');
      if (lf != std::string_view::npos || end_ - start_ == buffer_.size() ||
          (eof_ && start_ < end_)) {
        const size_t length = lf != std::string_view::npos ? lf + 1 : held.size();
        out = {held.substr(0, length), at_line_start_, lf != std::string_view::npos};
        at_line_start_ = out.line_end;
        start_ += length;
        return true;
      }
      if (eof_) return false;
      // Room for more: what is held moves to the front.
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
      const ssize_t n = read_some(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (n < 0) {
        failed_ = true;
        return false;
      }
      if (n == 0) eof_ = true;
      end_ += static_cast<size_t>(n);
    }
  }

  bool failed() const { return failed_; }

 private:
  const int fd_;
  std::string buffer_;
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  bool at_line_start_ = true;
};

bool is_blank(std::string_view line) { return line == "\n" || line == "\r\n"; }

// The position of the '>' that unquoting removes from `line`, or npos when
// the line is not a quoted "From " line.
size_t quote_to_remove(std::string_view line, mbox_quoting quoting) {
  const size_t quotes = line.find_first_not_of('>');
  if (quotes == 0 || quotes == std::string_view::npos) return std::string_view::npos;
  if (quoting == mbox_quoting::mboxo && quotes != 1) return std::string_view::npos;
  return line.substr(quotes).starts_with("From ") ? 0 : std::string_view::npos;
}

}  // namespace

std::optional<struct timespec> from_line_time(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  constexpr size_t length = 24;  // "Mon Jan  1 00:00:00 2024"
  if (line.size() < length) return std::nullopt;
  const std::string date(line.substr(line.size() - length));
  struct tm tm = {};
  const char* end = strptime(date.c_str(), "%a %b %e %H:%M:%S %Y", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timespec{timegm(&tm), 0};
}

bool import_mbox(int fd, const char* name, mbox_quoting quoting, list_appender& to) {
  line_reader reader(fd);
  line_reader::piece piece;
  bool in_mail = false;
  bool after_blank = true;     // the line before was blank (or there was none)
  bool skipping_line = false;  // the rest of a "From " line is not the mail's
  std::string held_blank;      // a blank line that may precede a "From " line
  bool ok = true;
  bool ended_with_lf = true;
  uint64_t line_number = 0;                  // of the piece's line
  uint64_t mail_line = 0;                    // of the mail's "From " line
  std::optional<struct timespec> delivered;  // its time
  const auto where = [&] { return alloc_format("%s, mail at line %" PRIu64, name, mail_line); };
  const auto end_mail = [&] {
    if (to.finish(where().c_str(), delivered ? &*delivered : nullptr) == mail_outcome::empty)
      ok = false;
  };
  while (reader.next(piece)) {
    ended_with_lf = piece.line_end;
    if (!piece.line_start) {
      if (!skipping_line) to.write(piece.bytes);
      if (piece.line_end) skipping_line = false;
      continue;
    }
    ++line_number;
    const std::string_view line = piece.bytes;
    if (after_blank && line.starts_with("From ")) {
      if (in_mail) end_mail();
      to.begin();
      in_mail = true;
      mail_line = line_number;
      delivered = from_line_time(line);
      held_blank.clear();
      after_blank = false;
      skipping_line = !piece.line_end;
      continue;
    }
    const bool blank = is_blank(line);
    if (!in_mail) {
      if (blank) continue;
      warnx("%s: not an mbox: no \"From \" line before line %" PRIu64 ", nothing imported from it",
            name, line_number);
      return false;
    }
    if (!held_blank.empty()) {
      to.write(held_blank);
      held_blank.clear();
    }
    after_blank = blank;
    if (blank) {
      held_blank = line;
      continue;
    }
    const size_t quote = quote_to_remove(line, quoting);
    if (quote == std::string_view::npos) {
      to.write(line);
    } else {
      to.write(line.substr(0, quote));
      to.write(line.substr(quote + 1));
    }
  }
  if (reader.failed()) {
    warn("Unable to read %s", name);
    if (in_mail) to.discard();
    return false;
  }
  if (!in_mail) {
    warnx("%s: not an mbox: no \"From \" line, nothing imported from it", name);
    return false;
  }
  if (!ended_with_lf) {
    to.discard();
    warnx("%s: cut short: no line feed at its end, not imported", where().c_str());
    return false;
  }
  end_mail();
  return ok;
}

bool maildir_delivery_before(std::string_view a, std::string_view b) {
  const std::string ua(a.substr(0, a.find(':'))), ub(b.substr(0, b.find(':')));
  const int order = strverscmp(ua.c_str(), ub.c_str());
  if (order != 0) return order < 0;
  return a < b;
}

namespace {

// Copies the rest of `fd` into the mail begun. Returns false with errno set
// on a read error.
bool copy_mail(int fd, list_appender& to) {
  std::string buffer(buffer_size, '\0');
  for (;;) {
    const ssize_t n = read_some(fd, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    to.write(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

}  // namespace

bool import_maildir(int dir_fd, const char* name, list_appender& to) {
  struct entry {
    std::string folder;
    std::string file;
  };
  std::vector<entry> files;
  bool found_folder = false;
  bool ok = true;
  for (const char* folder : {"cur", "new"}) {
    const unique_fd folder_fd(openat(dir_fd, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) {
      if (errno != ENOENT) {
        warn("Unable to open %s/%s", name, folder);
        ok = false;
      }
      continue;
    }
    found_folder = true;
    const listing result = list_directory(folder_fd.get(), [&](std::string_view file) {
      if (!file.starts_with('.')) files.push_back({folder, std::string(file)});
    });
    if (result != listing::done) {
      warn("Unable to read %s/%s", name, folder);
      ok = false;
    }
  }
  if (!found_folder) {
    warnx("%s: not a Maildir: neither cur/ nor new/, nothing imported from it", name);
    return false;
  }
  std::sort(files.begin(), files.end(),
            [](const entry& a, const entry& b) { return maildir_delivery_before(a.file, b.file); });
  for (const entry& file : files) {
    const std::string rel = file.folder + "/" + file.file;
    const std::string where = alloc_format("%s/%s", name, rel.c_str());
    const unique_fd fd(openat(dir_fd, rel.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) {
      warn("Unable to open %s, not imported", where.c_str());
      ok = false;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      warnx("%s: not a regular file, not imported", where.c_str());
      ok = false;
      continue;
    }
    to.begin();
    if (!copy_mail(fd.get(), to)) {
      warn("Unable to read %s, not imported", where.c_str());
      to.discard();
      ok = false;
      continue;
    }
    if (to.finish(where.c_str(), &st.st_mtim) == mail_outcome::empty) ok = false;
  }
  return ok;
}

bool import_one_mail(int fd, const char* name, list_appender& to) {
  line_reader reader(fd);
  line_reader::piece piece;
  to.begin();
  bool first_line = true;
  bool skipping = false;  // the envelope line, however long
  while (reader.next(piece)) {
    if (first_line) skipping = piece.bytes.starts_with("From ");
    first_line = false;
    if (!skipping) to.write(piece.bytes);
    if (piece.line_end) skipping = false;
  }
  if (reader.failed()) {
    warn("Unable to read %s, not imported", name);
    to.discard();
    return false;
  }
  return to.finish(name) != mail_outcome::empty;
}
