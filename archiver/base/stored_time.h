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
