#pragma once
// The month indexes: threaded, its copy, by date and by author.

#include <sqlite3.h>

#include <cstdint>

#include "pages/list_context.h"

/// Rebuilds the four index pages of every month that holds a mail numbered
/// at or above `first_idx`. Ends the run on failure.
void write_month_indexes(sqlite3* db, const list_context& list, int64_t first_idx);
