/*
 * Builds the relative paths and file names of pages from a mail's number, its stored time or a
 * page's part; mail and thread names share one zero-padded stem.
 */
#include "pages/page_names.h"

#include <sys/stat.h>

#include <charconv>
#include <cinttypes>

#include "base/alloc_format.h"
#include "base/stored_time.h"
#include "pages/pages.h"

std::string month_folder(int64_t seconds) { return stored_month_text(seconds); }

std::string page_stem(int64_t idx) {
  // By hand rather than by printf: the thread trees make thousands a page.
  if (idx < 1) return alloc_format("%06" PRId64, idx - 1);
  // Here idx is at least 1, so there is no sign and at most 19 digits.
  char digits[20];
  const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, idx - 1).ptr - digits);
  // The test keeps the unsigned 6 - n from wrapping for longer numbers; idx 42 gives "41", so n is
  // 2 and four zeros go first.
  std::string stem(n < 6 ? 6 - n : 0, '0');
  stem.append(digits, n);
  return stem;
}

std::string mail_page_path(int64_t idx, int64_t seconds) {
  return month_folder(seconds) + "/" + page_stem(idx) + ".html";
}

std::string thread_page_name(int64_t root, size_t part) {
  // Parts count from 0 but names from 1: part 1 ends in "-2".
  return part == 0 ? page_stem(root) + ".html"
                   : alloc_format("%s-%zu.html", page_stem(root).c_str(), part + 1);
}

std::string month_page_name(month_view view, size_t part) {
  const char* const stem = view == month_view::threads   ? "index"
                           : view == month_view::by_date ? "date"
                                                         : "author";
  return part == 0 ? alloc_format("%s.html", stem) : alloc_format("%s-%zu.html", stem, part + 1);
}

bool make_month_folder(int output_fd, const std::string& folder) {
  return mkdirat(output_fd, folder.c_str(), 0755) == 0;
}
