#include "pages/page_time.h"

#include <locale.h>
#include <time.h>

#include <cinttypes>
#include <cstdlib>

#include "base/alloc_format.h"

namespace {

// The "C" locale, for English day and month names whatever the
// environment says. Making it needs no file, so it works when confined.
locale_t c_locale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) std::abort();
    return l;
  }();
  return locale;
}

}  // namespace

std::string format_stored_time(int64_t seconds, const char* format) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return {};
  char buf[1024];
  const size_t n = strftime_l(buf, sizeof buf, format, &tm, c_locale());
  return std::string(buf, n);
}

std::string month_folder(int64_t seconds) { return format_stored_time(seconds, "%Y-%B"); }

std::string page_stem(int64_t idx) { return alloc_format("%06" PRId64, idx - 1); }
