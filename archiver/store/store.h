#pragma once
// The mail database ".db" in the output directory.

#include <cstdint>
#include <functional>
#include <string>

#include "base/sqlite.h"

/// Opens (creating when missing) and migrates ".db" below `output_fd` and
/// registers mystrftime on it; with `reset` the file is deleted first and
/// the per-month counts start afresh. `check`, when given, is called with
/// the connection before the database is changed in any way: it may read
/// the database, and end the run to leave it as it was. SQLite's file
/// access is redirected below `output_fd` first (see sqlite_vfs.h), so the
/// descriptor must stay open while the connection lives. Ends the run on
/// failure.
sqlite_db open_mail_database(int output_fd, bool reset,
                             const std::function<void(sqlite3*)>& check = {});

/// The highest mail number that the database holds: stored, or archived
/// once as the copy of a stored mail (reused_ids.h); 0 for none. Ends the
/// run when the query cannot be prepared or fails.
int64_t last_stored_number(sqlite3* db);

/// Adds the mails numbered `first_new` and above to the counts of their
/// months in "summary" (spam left out, as the month indexes leave it out).
/// The import calls it once, in its transaction, after its last insert;
/// the mails must not have been counted before. Ends the run when the
/// statement fails.
void count_new_mails(sqlite3* db, int64_t first_new);

/// Lowers the connection's page cache from the 8 MB that the import's
/// inserts need to 2 MB, giving the memory back to the run. For after the
/// import's commit: the pages read the rows mostly in the order of their
/// numbers and dates, which the smaller cache serves as well, and their
/// largest data (a large month's index pages) needs the room. A failure
/// leaves the cache as it was: only a matter of memory.
void use_small_cache(sqlite3* db);

/// Whether ".db" below `output_fd` exists and holds mails, or exists and
/// cannot be read (a run busy with it, a damaged file): either way a site
/// may stand on it. Only reads; redirects SQLite's file access below
/// `output_fd` as open_mail_database does.
bool database_may_hold_mails(int output_fd);

/// Whether the table "mails" has a column named exactly `column`.
bool column_exists(sqlite3* db, const char* column);

/// An archive's database opened for reading beside the runs, or why not.
struct archive_reader {
  sqlite_db db;          ///< the connection; null when the archive cannot be read
  bool missing = false;  ///< there is no ".db" at all (set with a null `db`)
  std::string error;     ///< why `db` is null, e.g. "database version 3 is newer than 2"
};

/// Opens ".db" below `output_fd` read-only and checks that it is an
/// archive this program can read: a SQLite database, of a layout version
/// no newer than this program's, with the tables "mails" and "summary".
/// While a run holds the database, waits up to `busy_ms` milliseconds for
/// it. Nothing is ever written, and a database of a newer version is left
/// as it is. SQLite's file access is redirected below `output_fd` first
/// (see sqlite_vfs.h), so the descriptor must stay open while the
/// connection lives, and the next open of any database replaces the
/// redirection. On success the connection holds a read transaction, so
/// every query on it sees one state of the archive until it is closed.
/// Never ends the program.
archive_reader open_archive_read_only(int output_fd, int busy_ms);
