#pragma once
// What search results show of each mail: "search/meta/<f>/<c>.json" holds,
// for the mails numbered 16c to 16c + 15, their number, page, subject,
// sender and date, written from the database, and the names of their
// searched attachments (when they have any), which a result shows when
// the words are found there.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pages/search/manifest.h"

/// The file of result data that holds mail `idx`.
inline int64_t result_chunk_of(int64_t idx) { return idx / chunk_mails; }

/// The names of the searched attachments of the mails taken in, by number;
/// a mail without any is not listed.
using attachment_names_by_mail = std::map<int64_t, std::vector<std::string>>;

/// Rewrites the files of result data numbered `chunks` (ascending) below
/// `search_fd` from `db`, with the attachment names `names` of the mails
/// numbered from `taken_from` on; those of older mails are kept from the
/// file being replaced. Ends the run with a message when one cannot be
/// written.
void write_result_chunks(sqlite3* db, int search_fd, const std::vector<int64_t>& chunks,
                         const attachment_names_by_mail& names, int64_t taken_from);
