/*
 * Derives a mail's month folder from its stored seconds and its file stem from its number.
 */
#include "pages/page_time.h"

#include <cinttypes>

#include "base/alloc_format.h"
#include "base/stored_time.h"

std::string month_folder(int64_t seconds) { return format_stored_time(seconds, "%Y-%B"); }

std::string page_stem(int64_t idx) { return alloc_format("%06" PRId64, idx - 1); }
