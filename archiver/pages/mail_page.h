#pragma once
// The page of one mail, its plain-text copy and its mbox entry.

#include <sqlite3.h>

#include <cstdint>

#include "pages/list_context.h"

/// Writes the page of mail number `n` from its database row into its month
/// folder, and unless `skip_raw` also its plain-text copy and its mbox
/// entry. A number without a row writes nothing. Ends the run on failure.
void write_mail_page(const list_context& list, sqlite3* db, int archive_fd, uint64_t n,
                     bool skip_raw);
