#pragma once
// Writing a file that may hold an older version, without truncating it first.
//
// Pages are rewritten run after run. Opening them with O_TRUNC cuts each to
// zero length first, and ext4 then flushes the new content when the file is
// closed (its guard for programs that replace files by truncation), which
// makes rewriting thousands of pages some 25 times slower than writing them
// fresh. Writing over the old bytes and cutting the file to the new length
// afterwards leaves the same file without that flush.

#include <sys/types.h>

#include "base/unique_fd.h"

/// One file being written from its start. Movable, not copyable; the
/// descriptor closes with the object.
class rewrite_file {
 public:
  /// Opens `path` below `dir_fd` write-only at its start, creating it with
  /// `mode` (less the umask) when missing. An existing file keeps its old
  /// bytes until finish(). What is there and is not a regular file fails
  /// without waiting and is left as it is: a symbolic link (ELOOP, never
  /// followed), a directory (EISDIR), a FIFO or another kind (ENXIO). Check
  /// ok(); on failure errno tells why.
  rewrite_file(int dir_fd, const char* path, mode_t mode);

  bool ok() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  /// Ends the writing after `length` bytes: cuts off what is left of an
  /// older version (a file created by the constructor needs nothing).
  /// Returns false with errno set on failure.
  bool finish(off_t length);

 private:
  unique_fd fd_;
  bool existed_ = false;
};
