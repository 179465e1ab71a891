#pragma once
// The "C" locale, and dates made from the seconds the database gives back.

#include <locale.h>

#include <cstdint>
#include <string>

/// The process's "C" locale object, for every time formatting and parsing
/// call, so that day and month names are English whatever the environment
/// says. Made on first use (glibc's "C" locale needs no file, so this works
/// inside the confinement too); lives until the process ends.
locale_t c_locale();

/// Formats `seconds` (as `strftime('%s', date)` returns them for a stored
/// date) with strftime rules in the "C" locale. The seconds encode the
/// stored local wall clock, so they are broken down with UTC rules: the
/// result shows the stored time whatever the process's time zone, and the
/// month folders of the pages agree with those of the month indexes.
/// Returns the empty string when the time cannot be broken down or the
/// result would exceed 1,023 bytes.
std::string format_stored_time(int64_t seconds, const char* format);

/// format_stored_time(seconds, "%a, %d %b %Y %H:%M:%S UTC"), the date
/// that pages show beside a mail. Made by arithmetic for the years 1000 to
/// 9999 (strftime for the rest), the same bytes at a fraction of the cost,
/// for the pages that show thousands of dates, made as they render.
std::string stored_date_text(int64_t seconds);

/// format_stored_time(seconds, "%Y-%B") (2023-May), made as
/// stored_date_text makes its date.
std::string stored_month_text(int64_t seconds);
