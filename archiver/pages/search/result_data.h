#pragma once
// What search results show of each mail: "search/meta/<f>/<c>.json" holds,
// for the mails numbered 16c to 16c + 15, their number, page, subject,
// sender and date, written from the database.

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "pages/search/manifest.h"

/// The file of result data that holds mail `idx`.
inline int64_t result_chunk_of(int64_t idx) { return idx / chunk_mails; }

/// Rewrites the files of result data numbered `chunks` (ascending) below
/// `search_fd` from `db`; ends the run with a message when one cannot be
/// written.
void write_result_chunks(sqlite3* db, int search_fd, const std::vector<int64_t>& chunks);
