#pragma once
// The import of the mails that arrived since the last run, and the mail
// numbers that the files of a list's archive directory give.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/run_context.h"

/// Stores the mails numbered `first_new` (at least 1) to `last` in one
/// transaction (a savepoint, so that a transaction the caller has begun
/// holds it and commits it with the rest), reading them below `archive_fd`; the cost follows the
/// files present, not the width of the range. Unreadable or invalid mails are skipped with a
/// warning, and so are copies of stored mails (the store's reused ids); with `run.verbose` the
/// numbers without a file are reported too. Ends the run on a database failure, rolling back the
/// whole transaction. Keeps `*stored` (when given) at the number of mails stored so far, as it
/// goes, for a progress report on another thread.
void import_new_mails(sqlite3* db, int archive_fd, const list_context& list,
                      const run_switches& run, int64_t first_new, int64_t last,
                      std::atomic<int64_t>* stored = nullptr);

// --- mail_numbers.cc ---------------------------------------------------------
// Which mail numbers of a range have a file in the list's archive directory.

/// The mail number a file name of the archive directory gives: decimal
/// digits without a leading zero, within what the database stores (int64).
/// 0 when the name is not one ("007", "12.tmp", ".importing").
int64_t mail_file_number(std::string_view name);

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
