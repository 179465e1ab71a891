#pragma once
// The mail database ".db" in the output directory.

#include <cstdint>

#include "base/sqlite.h"

/// Opens (creating when missing) and migrates ".db" below `output_fd` and
/// registers mystrftime on it; with `reset` the file is deleted first and
/// the per-month counts start afresh. SQLite's file access is redirected
/// below `output_fd` first (see sqlite_vfs.h), so the descriptor must stay
/// open while the connection lives. Ends the run on failure.
sqlite_db open_mail_database(int output_fd, bool reset);

/// The highest stored mail number, 0 for an empty table. Ends the run when
/// the query cannot be prepared.
int64_t last_stored_number(sqlite3* db);

/// Whether the table "mails" has a column named exactly `column`.
bool column_exists(sqlite3* db, const char* column);
