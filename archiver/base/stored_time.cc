#include "base/stored_time.h"

#include <time.h>

#include <cstdlib>

locale_t c_locale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) std::abort();
    return l;
  }();
  return locale;
}

std::string format_stored_time(int64_t seconds, const char* format) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return {};
  char buf[1024];
  const size_t n = strftime_l(buf, sizeof buf, format, &tm, c_locale());
  return std::string(buf, n);
}
