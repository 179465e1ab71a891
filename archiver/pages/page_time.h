#pragma once
// Dates of the pages, made from the seconds that the database gives back.

#include <cstdint>
#include <string>

/// Formats `seconds` (as `strftime('%s', date)` returns them for a stored
/// date) with strftime rules in the "C" locale. The seconds encode the
/// stored local wall clock, so they are broken down with UTC rules: the
/// result shows the stored time whatever the process's time zone, and
/// agrees with the month folders that the database's mystrftime makes.
/// Returns the empty string when the time cannot be broken down or the
/// result would exceed 1,023 bytes.
std::string format_stored_time(int64_t seconds, const char* format);

/// The month folder of a mail: its seconds formatted "%Y-%B" (2023-May).
std::string month_folder(int64_t seconds);

/// The stem of a mail's page and copy names: its number minus one in six
/// zero-padded digits (mail 1 is "000000").
std::string page_stem(int64_t idx);
