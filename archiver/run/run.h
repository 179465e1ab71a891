#pragma once
// Confinement of the process once its files are open.

#include <cstdint>
#include <string>
#include <vector>

#include "base/run_dirs.h"
#include "base/unique_fd.h"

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
