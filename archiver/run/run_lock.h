#pragma once
// One run at a time per output directory.
//
// Two runs over the same output directory (an overlapping cron job, or -a
// started beside a plain run) would interleave their writes: -a deletes the
// database and empties the mbox, the other run appends to both. Before the
// run deletes, empties or writes anything it takes an exclusive flock on
// ".lock" in the output directory and holds it until it ends; a run that
// finds the lock taken ends at once.

#include "base/unique_fd.h"

/// Takes the run's lock in the output directory `dir_fd` (`dir_path` names
/// it in messages), creating ".lock" (mode 0644) when missing. The lock
/// lasts as long as the returned descriptor stays open. While holding it,
/// removes what a killed run can leave behind that nothing needs: a
/// ".db-journal" that is empty or begins with a zero byte, which SQLite never
/// plays back (any other journal is left for SQLite to roll back).
/// Ends the run with status 1 and "database is locked" when another run
/// holds the lock, with a message naming the lock file when it cannot be
/// created or locked or is not a regular file, and with one naming the
/// file when ".db", ".db-journal" or ".unfinished-run" is there but is not
/// a regular file (a FIFO, a directory, a symbolic link).
unique_fd take_run_lock(int dir_fd, const char* dir_path);
