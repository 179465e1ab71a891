/*
 * Turns stored seconds into date text by two routes that must give the same bytes. Within the
 * years 1000 to 9999, break_down computes the calendar fields with integer arithmetic and the text
 * functions lay them out from the English name tables. Outside that range it yields nullopt, and
 * they fall back to format_stored_time, which goes through gmtime_r and strftime_l. A change to
 * either layout therefore has to be made in its fallback format string too.
 */
#include "base/stored_time.h"

#include <time.h>

#include <cstdlib>
#include <optional>

locale_t c_locale() {
  // Initialised once even when threads race to the first call; callers share the object and must
  // not free it.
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
  // strftime_l returns 0 when the text and its terminator do not fit, leaving buf unspecified, so
  // the length comes from n alone.
  const size_t n = strftime_l(buf, sizeof buf, format, &tm, c_locale());
  return std::string(buf, n);
}

namespace {

constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

/// A moment broken down with UTC rules, as gmtime_r would.
struct broken_down {
  int year;
  int month;    // 0 for January
  int day;      // 1 to 31
  int weekday;  // 0 for Sunday
  int second;   // of the day
};

/// `seconds` broken down when it falls in the years 1000 to 9999, where
/// every field has as many digits as the formats give it; nullopt beyond.
/// Days to dates by the proleptic Gregorian calendar in eras of 400 years.
std::optional<broken_down> break_down(int64_t seconds) {
  constexpr int64_t first = -30610224000;  // 1000-01-01 00:00:00
  constexpr int64_t last = 253402300799;   // 9999-12-31 23:59:59
  if (seconds < first || seconds > last) return std::nullopt;
  int64_t days = seconds / 86400;
  int64_t second = seconds % 86400;
  // Division truncates toward zero, so a moment before 1970 is moved to the previous day: -1
  // becomes day -1, second 86399.
  if (second < 0) {
    second += 86400;
    --days;
  }
  broken_down t{};
  t.second = static_cast<int>(second);
  t.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  const int64_t z = days + 719468;                           // days since 0000-03-01
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t of_era = z - era * 146097;
  // Taking out the leap days leaves 365 per year; the last term keeps an era's final day, 146096,
  // in year 399 instead of 400.
  const int64_t year_of_era =
      (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March, each five months span 153 days. May 31 is day 91: 457 / 153 gives 2, and 91 - 61 +
  // 1 gives 31.
  const int64_t march_based = (5 * of_year + 2) / 153;  // 0 for March
  t.day = static_cast<int>(of_year - (153 * march_based + 2) / 5 + 1);
  t.month = static_cast<int>(march_based < 10 ? march_based + 2 : march_based - 10);
  // Years here start in March, so January and February belong to the next calendar year.
  t.year = static_cast<int>(year_of_era + era * 400 + (t.month < 2 ? 1 : 0));
  return t;
}

// Zero-pads from the right; `value` must not be negative and `digits` at most 4, the size of buf.
void put_digits(std::string& out, int value, int digits) {
  char buf[4];
  for (int i = digits - 1; i >= 0; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
  out.append(buf, static_cast<size_t>(digits));
}

}  // namespace

std::string stored_date_text(int64_t seconds) {
  const std::optional<broken_down> t = break_down(seconds);
  if (!t) return format_stored_time(seconds, "%a, %d %b %Y %H:%M:%S UTC");
  std::string out;
  out.reserve(29);
  out.append(day_names[t->weekday]).append(", ");
  put_digits(out, t->day, 2);
  out.push_back(' ');
  // The abbreviated name is the first three letters of the full one.
  out.append(month_names[t->month], 3).push_back(' ');
  put_digits(out, t->year, 4);
  out.push_back(' ');
  put_digits(out, t->second / 3600, 2);
  out.push_back(':');
  put_digits(out, t->second / 60 % 60, 2);
  out.push_back(':');
  put_digits(out, t->second % 60, 2);
  out.append(" UTC");
  return out;
}

std::string stored_month_text(int64_t seconds) {
  const std::optional<broken_down> t = break_down(seconds);
  if (!t) return format_stored_time(seconds, "%Y-%B");
  std::string out;
  put_digits(out, t->year, 4);
  out.push_back('-');
  out.append(month_names[t->month]);
  return out;
}
