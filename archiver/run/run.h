#pragma once
// The run's door for the programs beside it: the confinement of a process
// once its files are open, and the reading of a list directory. The run's
// lock and its unfinished-run record are the run sequence's own
// (run_lock.h, unfinished_run.h); each group names the file that
// implements it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_dirs.h"
#include "base/unique_fd.h"

// --- sandbox.cc --------------------------------------------------------------

/// The directories a process may still use once confined, gathered one at
/// a time before it enters the confinement. A rule names the directory (or
/// file) that a descriptor is open on, so the descriptor may be closed as
/// soon as it is added: a program over many directories need not keep them
/// all open. On a kernel without the mechanism every call does nothing.
/// Not copyable.
class sandbox_rules {
 public:
  /// Starts an empty rule set and forbids the process to gain privileges
  /// from now on. Ends the program with a message on failure.
  sandbox_rules();

  /// Reading files and listing directories below `fd`.
  void allow_read(int fd);
  /// Reading, writing, creating, truncating and removing files and making
  /// directories below `fd`.
  void allow_output(int fd);
  /// Writing and truncating the file open on `fd`.
  void allow_append(int fd);
  /// Reading the files below `fd`, without listing them.
  void allow_read_files(int fd);

  /// Restricts the process to the rules added, with no network and (where
  /// the kernel knows it) no signals to or abstract sockets of processes
  /// outside. Ends the program with a message on failure.
  void enter();

 private:
  void allow(int fd, uint64_t rights);

  unique_fd ruleset_;
  uint64_t handled_fs_ = 0;
};

/// Restricts the process to what the rest of the run needs: reading below
/// `dirs.templates_fd` and `list_fd`, reading and writing below
/// `dirs.output_fd`, writing `mbox_fd` (-1 for none), and reading the files
/// below each of `converter_dirs` (where character-set converters are
/// loaded from; a directory that cannot be opened is left out); no network.
/// A kernel without the mechanism is tolerated silently. Ends the run on
/// failure.
void confine(const run_dirs& dirs, int list_fd, int mbox_fd,
             const std::vector<std::string>& converter_dirs = {});

// --- list_dir.cc -------------------------------------------------------------
// Reading the list directory: control files, first lines, the mail count.

/// Whether `path` below `dir_fd` can be opened for reading with the
/// effective user and group IDs. The content is never read.
bool control_file_present(int dir_fd, const char* path);

/// The result of read_first_line.
struct first_line {
  bool opened = false;              ///< the file could be opened
  std::optional<std::string> text;  ///< the line; nullopt when unreadable
};

/// Opens `path` below `dir_fd` and reads its first line (up to and
/// including the first line feed, or to the end), dropping one trailing
/// line feed. A carriage return or white space before it stays.
first_line read_first_line(int dir_fd, const char* path);

/// Converts `text` (optional leading white space, an optional "+", decimal
/// digits and nothing else) to a number within [min, max]. On failure
/// returns 0 and sets `error` to "invalid", "too small" or "too large";
/// on success sets it to nullptr.
uint64_t parse_size(std::optional<std::string_view> text, uint64_t min, uint64_t max,
                    const char** error);

/// What the archive directory below the list directory `list_fd` holds.
struct archive_files {
  bool present = false;  ///< "archive" opens as a directory
  int64_t highest = 0;   ///< the highest mail number among its names; 0 for none
};

/// Reads the names in `list_fd`'s "archive" directory once. A directory that
/// cannot be opened is not present; one that cannot be read to its end
/// gives the highest number of the names read.
archive_files find_archive_files(int list_fd);
