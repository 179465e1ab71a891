#include "import/mail_numbers.h"

#include <dirent.h>
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace {

// Up to this many numbers are tried one by one: a run that finds a few new
// mails in a large archive then reads no directory. A failed open costs a
// few microseconds, so the bound also keeps a range without files cheap.
constexpr int64_t probe_limit = 4096;

struct dir_closer {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The mail number a directory entry names, or 0 when the name is not one
// ("007", "12.tmp", a number beyond what the database stores).
int64_t mail_number(std::string_view name) {
  if (name.empty() || name.front() < '1' || name.front() > '9') return 0;
  int64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value > (INT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<int64_t> candidate_mail_numbers(int archive_fd, int64_t first, int64_t last) {
  std::vector<int64_t> numbers;
  if (first > last) return numbers;
  if (last - first < probe_limit) {
    // Counting n up while it is below last never steps past INT64_MAX.
    for (int64_t n = first - 1; n < last;) numbers.push_back(++n);
    return numbers;
  }
  // A descriptor of its own: readdir moves the offset that it reads from.
  const int fd = openat(archive_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) err(1, "Unable to open mailing lists archives");
  const std::unique_ptr<DIR, dir_closer> dir(fdopendir(fd));
  if (!dir) {
    const int error = errno;
    close(fd);
    errno = error;
    err(1, "Unable to open mailing lists archives");
  }
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const int64_t n = mail_number(entry->d_name);
    if (n != 0 && n >= first && n <= last) numbers.push_back(n);
  }
  if (errno != 0) err(1, "Unable to read mailing lists archives");
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}
