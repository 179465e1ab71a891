#pragma once
// Which mail numbers of a range have a file in the list's archive directory.

#include <cstdint>
#include <vector>

/// The numbers from `first` (at least 1) to `last`, both included, that may
/// name a mail
/// file below `archive_fd`, in increasing order; none when `first` is
/// greater than `last`. A short range gives every number in it (the files
/// are then tried one by one); a longer one gives the names that reading
/// the directory once finds in the form a mail number takes (decimal digits
/// without a leading zero). Either way the cost is bounded by the files
/// present, never by the width of the range. Ends the run when the
/// directory cannot be read.
std::vector<int64_t> candidate_mail_numbers(int archive_fd, int64_t first, int64_t last);
