#pragma once
// Where a mail's page and copy live below the output directory: the month
// folder and the stem of the file names.

#include <cstdint>
#include <string>

/// The month folder of a mail: its stored seconds (as the database gives
/// them back) formatted "%Y-%B" (2023-May).
std::string month_folder(int64_t seconds);

/// The stem of a mail's page and copy names: its number minus one in six
/// zero-padded digits (mail 1 is "000000").
std::string page_stem(int64_t idx);

/// Makes the month folder `folder` below `output_fd`. It usually exists
/// already, so every failure is left for the page written into it to
/// report. Returns true when this call made it: it held nothing before.
bool make_month_folder(int output_fd, const std::string& folder);
