#pragma once
// The import of the mails that arrived since the last run.

#include <sqlite3.h>

#include <cstdint>

#include "pages/list_context.h"

/// Stores the mails numbered `first_new` to `mail_count` in one transaction.
/// Unreadable or invalid mails are skipped with a warning. Ends the run on
/// a database failure, leaving none of the run's mails stored.
void import_new_mails(sqlite3* db, int archive_fd, const list_context& list, uint64_t first_new,
                      uint64_t mail_count);
