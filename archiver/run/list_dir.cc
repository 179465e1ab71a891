#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/list_directory.h"
#include "base/unique_fd.h"
#include "import/import.h"
#include "run/run.h"

namespace {

// White space of the C locale: the six ASCII bytes.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool control_file_present(int dir_fd, const char* path) {
  return faccessat(dir_fd, path, R_OK, AT_EACCESS) == 0;
}

first_line read_first_line(int dir_fd, const char* path) {
  first_line result;
  // A FIFO in the list directory must not hold the run: it opens without
  // waiting for a writer, and then reads as empty.
  unique_fd fd(openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return result;
  result.opened = true;
  std::string line;
  char buf[512];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Not readable as a stream (a directory, say): no line at all.
      if (line.empty()) return result;
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    size_t lf = chunk.find('\n');
    if (lf != std::string_view::npos) {
      line.append(chunk.substr(0, lf));
      break;
    }
    line.append(chunk);
  }
  result.text = std::move(line);
  return result;
}

uint64_t parse_size(std::optional<std::string_view> text, uint64_t min, uint64_t max,
                    const char** error) {
  *error = "invalid";
  if (min > max || !text) return 0;
  std::string_view s = *text;
  size_t i = 0;
  while (i < s.size() && is_c_space(s[i])) ++i;
  if (i < s.size() && s[i] == '+') ++i;
  size_t digits = i;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (value > (UINT64_MAX - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (i == digits || i != s.size()) return 0;
  if (overflow || value > max) {
    *error = "too large";
    return 0;
  }
  if (value < min) {
    *error = "too small";
    return 0;
  }
  *error = nullptr;
  return value;
}

archive_files find_archive_files(int list_fd) {
  archive_files found;
  const unique_fd archive(openat(list_fd, "archive", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!archive) return found;
  found.present = true;
  list_directory(archive.get(), [&](std::string_view name) {
    found.highest = std::max(found.highest, mail_file_number(name));
  });
  return found;
}
