// The Date: header: the layouts below tried in order, always in the "C" locale.
//
// glibc's strptime differs from the layouts' intended reading in two
// conversions, so those two are read here rather than by strptime: its %z
// also takes "Z", two digits and "hh:mm", and stores the offset in a field
// that timegm ignores; its %Z takes any word and records nothing. Each
// layout is therefore the strptime part up to the last field before the
// zone, followed by the zone kind read below.

#include <err.h>
#include <time.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mailparse/mailparse.h"
#include "mailparse/text.h"

using mailparse_text::is_space;

namespace {

locale_t date_locale = nullptr;

enum class zone_kind { numeric, name, none };

/// A layout: the strptime part before the year, the year read by
/// read_year, the strptime part after it (may be empty), then the zone.
struct date_format {
  const char* before_year;
  const char* after_year;
  zone_kind zone;
};

// "%a, %d %b %Y %H:%M:%S %z", "%d %b %Y %H:%M:%S %z", "%a, %d %b %Y %H:%M %z",
// "%d %b %Y %H:%M:%S %Z", "%a, %d %b %Y %H:%M:%S", and two more that real
// mails carry:
// - a zone name after a weekday ("Mon, 4 Mar 2025 10:00:00 EDT"), tried
//   before the layout without zone, which would read the wall clock as UTC;
//   an unknown name still falls through to it;
// - the asctime form "%a %b %d %H:%M:%S %Y" that archives written from
//   mbox "From " lines carry (read as UTC, like the other layout without a
//   zone).
// The year is read apart from strptime in every layout, so that two- and
// three-digit years are read alike whatever comes around them.
constexpr std::array<date_format, 7> date_formats{{
    {"%a, %d %b", " %H:%M:%S", zone_kind::numeric},
    {"%d %b", " %H:%M:%S", zone_kind::numeric},
    {"%a, %d %b", " %H:%M", zone_kind::numeric},
    {"%d %b", " %H:%M:%S", zone_kind::name},
    {"%a, %d %b", " %H:%M:%S", zone_kind::name},
    {"%a, %d %b", " %H:%M:%S", zone_kind::none},
    {"%a %b %d %H:%M:%S", "", zone_kind::none},
}};

/// The zone names a date may carry, with their offsets east of UTC.
struct zone_name {
  std::string_view name;
  int offset_minutes;
};
constexpr std::array<zone_name, 11> zone_names{{
    {"UT", 0},
    {"UTC", 0},
    {"GMT", 0},
    {"EST", -5 * 60},
    {"EDT", -4 * 60},
    {"CST", -6 * 60},
    {"CDT", -5 * 60},
    {"MST", -7 * 60},
    {"MDT", -6 * 60},
    {"PST", -8 * 60},
    {"PDT", -7 * 60},
}};

const char* skip_space(const char* p) {
  while (is_space(*p)) ++p;
  return p;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// A numeric zone after optional white space: a sign and four digits of
/// hours and minutes (minutes below 60). Sets the offset in seconds east.
bool read_numeric_zone(const char* p, long& offset) {
  p = skip_space(p);
  if (*p != '+' && *p != '-') return false;
  const bool west = *p == '-';
  ++p;
  for (int i = 0; i < 4; ++i)
    if (!is_digit(p[i])) return false;
  const int hours = (p[0] - '0') * 10 + (p[1] - '0');
  const int minutes = (p[2] - '0') * 10 + (p[3] - '0');
  if (minutes >= 60) return false;
  offset = (hours * 60L + minutes) * 60;
  if (west) offset = -offset;
  return true;
}

/// A zone name after optional white space: a word of letters that is one
/// of zone_names, in any case.
bool read_zone_name(const char* p, long& offset) {
  p = skip_space(p);
  size_t n = 0;
  while (is_letter(p[n])) ++n;
  const std::string_view word(p, n);
  for (const zone_name& zone : zone_names) {
    if (mailparse_text::iequals(word, zone.name)) {
      offset = zone.offset_minutes * 60L;
      return true;
    }
  }
  return false;
}

locale_t current_locale() {
  if (date_locale != nullptr) return date_locale;
  // Only reached when no locale was handed over (a test, a tool): the "C"
  // locale is built into glibc and needs no file.
  static const locale_t fallback = [] {
    locale_t l = newlocale(LC_ALL_MASK, "C", nullptr);
    if (l == nullptr) std::abort();
    return l;
  }();
  return fallback;
}

/// Seconds of 0001-01-01 00:00:00 and of 9999-12-31 23:59:59, UTC.
constexpr int64_t first_second_of_year_1 = -62135596800;
constexpr int64_t last_second_of_year_9999 = 253402300799;
constexpr int64_t two_days = 2 * 86400;

/// Whether the database can store `seconds` as a date in local time: the
/// stored text has a four-digit year from 1 to 9999, and a time zone moves
/// an instant by less than two days.
bool storable(int64_t seconds) {
  return seconds >= first_second_of_year_1 + two_days &&
         seconds <= last_second_of_year_9999 - two_days;
}

/// The value of the `digits` decimal digits at `p`, or -1 when one is not
/// a digit.
int read_digits(const char* p, int digits) {
  int value = 0;
  for (int i = 0; i < digits; ++i) {
    if (!is_digit(p[i])) return -1;
    value = value * 10 + (p[i] - '0');
  }
  return value;
}

/// The year after optional white space, as the mail's text gives it: one
/// to four digits not followed by another. Two digits (and one) are 2000 to
/// 2049 for 0 to 49 and 1950 to 1999 for 50 to 99, three digits are years
/// after 1900, as old software wrote them; four are the year itself. Sets
/// tm_year and returns the text behind the digits, or nullptr.
const char* read_year(const char* p, struct tm& tm) {
  p = skip_space(p);
  int digits = 0;
  int year = 0;
  while (is_digit(p[digits])) {
    if (++digits > 4) return nullptr;
    year = year * 10 + (p[digits - 1] - '0');
  }
  if (digits == 0) return nullptr;
  if (digits <= 2) year += year < 50 ? 2000 : 1900;
  if (digits == 3) year += 1900;
  tm.tm_year = year - 1900;
  return p + digits;
}

/// The index in `names` of the three letters at `p`, in any case; -1 for
/// none.
template <size_t N>
int read_name(const char* p, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i)
    if (mailparse_text::iequals(std::string_view(p, strnlen(p, 3)), names[i]))
      return static_cast<int>(i);
  return -1;
}

constexpr std::array<std::string_view, 7> day_names{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// The layout that nearly every mail and relay writes, "%a, %d %b %Y
/// %H:%M:%S" before a numeric zone, read without strptime in its strict
/// form: three-letter names in any case, the day in one or two digits, one
/// space between the fields, two digits for each of hours, minutes and
/// seconds, all in range. Fills `tm` and returns the text behind the
/// seconds; nullptr for any other text, which the layouts then read. On
/// every text it takes, the first layout reads exactly so.
const char* read_usual_layout(const char* p, struct tm& tm) {
  if (read_name(p, day_names) < 0 || p[3] != ',' || p[4] != ' ') return nullptr;
  p += 5;
  if (!is_digit(p[0])) return nullptr;
  const int day_digits = is_digit(p[1]) ? 2 : 1;
  const int day = read_digits(p, day_digits);
  p += day_digits;
  if (day < 1 || day > 31 || *p != ' ') return nullptr;
  const int month = read_name(p + 1, month_names);
  p += 4;
  if (month < 0 || *p != ' ') return nullptr;
  const int year = read_digits(p + 1, 4);
  p += 5;
  if (year < 0 || *p != ' ') return nullptr;
  // Each field is read only once the text is known to go on that far.
  const int hour = read_digits(p + 1, 2);
  if (hour < 0 || hour > 23 || p[3] != ':') return nullptr;
  const int minute = read_digits(p + 4, 2);
  if (minute < 0 || minute > 59 || p[6] != ':') return nullptr;
  const int second = read_digits(p + 7, 2);
  if (second < 0 || second > 59) return nullptr;
  tm.tm_mday = day;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return p + 9;
}

/// The instant of the wall clock `tm` at `offset` seconds east of UTC, or
/// nullopt when the database cannot store it.
std::optional<int64_t> storable_instant(struct tm& tm, long offset) {
  // Every year here is within 0 to 9999 (read_year takes at most four
  // digits), so timegm cannot overflow; the zone can still move the
  // instant out of the years that can be stored.
  const int64_t seconds = static_cast<int64_t>(timegm(&tm)) - offset;
  return storable(seconds) ? std::optional<int64_t>(seconds) : std::nullopt;
}

/// The seconds of `text` (white space skipped) by the first layout that
/// fits, or nullopt when none fits or the date is not storable.
std::optional<int64_t> read_date(const std::string& text) {
  {
    struct tm tm = {};
    long offset = 0;
    const char* rest = read_usual_layout(text.c_str(), tm);
    if (rest != nullptr && read_numeric_zone(rest, offset)) return storable_instant(tm, offset);
  }
  for (const date_format& format : date_formats) {
    struct tm tm = {};
    const char* rest = strptime_l(text.c_str(), format.before_year, &tm, current_locale());
    if (rest != nullptr) rest = read_year(rest, tm);
    if (rest != nullptr && *format.after_year != '\0')
      rest = strptime_l(rest, format.after_year, &tm, current_locale());
    if (rest == nullptr) continue;
    long offset = 0;
    if (format.zone == zone_kind::numeric && !read_numeric_zone(rest, offset)) continue;
    if (format.zone == zone_kind::name && !read_zone_name(rest, offset)) continue;
    return storable_instant(tm, offset);
  }
  return std::nullopt;
}

}  // namespace

void mailparse_set_locale(locale_t locale) { date_locale = locale; }

void parse_date(std::string_view value, parsed_mail& mail) {
  // strptime reads a NUL-terminated text.
  const std::string text(mailparse_text::skip_space(value));
  if (const std::optional<int64_t> seconds = read_date(text))
    mail.date = *seconds;
  else
    warnx("invalid date, skipping: %s", text.c_str());
}

void parse_date_quietly(std::string_view value, parsed_mail& mail) {
  const std::string text(mailparse_text::skip_space(value));
  if (const std::optional<int64_t> seconds = read_date(text)) mail.date = *seconds;
}

void parse_received(std::string_view value, parsed_mail& mail) {
  if (mail.received_date) return;
  const size_t semicolon = value.rfind(';');
  if (semicolon == std::string_view::npos) return;
  const std::string text(mailparse_text::skip_space(value.substr(semicolon + 1)));
  mail.received_date = read_date(text);
}

int64_t mail_time(const parsed_mail& mail, int64_t file_time) {
  if (mail.date) return *mail.date;
  if (mail.received_date) return *mail.received_date;
  return storable(file_time) ? file_time : 0;
}
