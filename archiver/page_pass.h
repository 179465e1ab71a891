#pragma once
// Choosing the mail pages to write after the import.

#include <sqlite3.h>

#include <cstdint>

#include "pages/list_context.h"

/// Writes the pages of the new mails (with raw copies) and of the older
/// mails that they answer; with `pages_only`, the page of every number from
/// 1 to `mail_count`, without raw copies. Ends the run on failure.
void write_changed_pages(sqlite3* db, int archive_fd, const list_context& list,
                         int64_t last_stored, uint64_t mail_count, bool pages_only);
