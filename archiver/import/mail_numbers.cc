#include "import/import.h"

#include <err.h>

#include <algorithm>
#include <string_view>

#include "base/list_directory.h"

namespace {

// Up to this many numbers are tried one by one: a run that finds a few new
// mails in a large archive then reads no directory. A failed open costs a
// few microseconds, so the bound also keeps a range without files cheap.
constexpr int64_t probe_limit = 4096;

}  // namespace

int64_t mail_file_number(std::string_view name) {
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

std::vector<int64_t> candidate_mail_numbers(int archive_fd, int64_t first, int64_t last) {
  std::vector<int64_t> numbers;
  if (first > last) return numbers;
  if (last - first < probe_limit) {
    // Counting n up while it is below last never steps past INT64_MAX.
    for (int64_t n = first - 1; n < last;) numbers.push_back(++n);
    return numbers;
  }
  const listing result = list_directory(archive_fd, [&](std::string_view name) {
    const int64_t n = mail_file_number(name);
    if (n != 0 && n >= first && n <= last) numbers.push_back(n);
  });
  if (result == listing::open_failed) err(1, "Unable to open mailing lists archives");
  if (result == listing::read_failed) err(1, "Unable to read mailing lists archives");
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}
