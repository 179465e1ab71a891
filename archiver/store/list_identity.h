#pragma once
// The list that a database archives: its address and its first mail.
//
// An output directory holds the archive of one list. A run pointed at
// another list's directory would otherwise take the database for its own
// and publish pages that mix two lists' mails. The database therefore
// remembers, in "list_identity", the address of its list and the number
// and Message-ID of its first stored mail, and every run but a reset (-a)
// compares them with the list it is given.

#include <sqlite3.h>

#include "pages/pages.h"

/// Ends the run with a message, status 1, when the database archives
/// another list than `list`: its recorded address differs, or the list's
/// file of the database's first mail (read below `archive_fd`) holds
/// another Message-ID. A database without a record (made before the record
/// existed, or that has stored nothing yet) is compared by its first stored
/// mail. A first mail whose file is gone or unreadable cannot tell, and is
/// not held against the list. Only reads.
void check_list_identity(sqlite3* db, int archive_fd, const list_context& list);

/// Records `list` in a database that holds mails but no record yet, with
/// its first stored mail. Ends the run on a database failure.
void remember_list(sqlite3* db, const list_context& list);
