#pragma once
// SQLite's file access redirected into the output directory.
//
// The run confines itself to its directories (see run/run.h) before it
// opens the database, and SQLite names its files by path: the database,
// its journal, and the directory it syncs after creating a journal. These
// replacements of SQLite's system calls make every name it uses the base
// name of that name below the output directory, so ".db" is found there
// whatever the working directory, and the confinement lets every access
// through.

/// Installs the replacements in SQLite's default file system, naming files
/// below `output_fd`, which must stay open while SQLite is used. The
/// descriptor is kept in this unit, since SQLite's hooks carry no context:
/// the last call wins for every connection of the process. Ends the run
/// with a message when SQLite's default file system does not let its calls
/// be replaced, rather than let the database land in the working directory.
void redirect_sqlite_files(int output_fd);
