#pragma once
// Dates of the pages, made from the seconds that the database gives back.

#include <cstdint>
#include <string>

#include "base/stored_time.h"

/// The month folder of a mail: its seconds formatted "%Y-%B" (2023-May).
std::string month_folder(int64_t seconds);

/// The stem of a mail's page and copy names: its number minus one in six
/// zero-padded digits (mail 1 is "000000").
std::string page_stem(int64_t idx);
