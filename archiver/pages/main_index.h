#pragma once
// The archive's top page.

#include <sqlite3.h>

#include "pages/list_context.h"

/// Writes "index.html" from the per-month counts. Ends the run on failure.
void write_main_index(sqlite3* db, const list_context& list);
