#pragma once
// Rewriting a file in place.
//
// Pages are rewritten run after run. Opening them with O_TRUNC cuts each to
// zero length first, and ext4 then flushes the new content when the file is
// closed (its guard for programs that replace files by truncation), which
// makes rewriting thousands of pages some 25 times slower than writing them
// fresh. Writing over the old bytes and cutting the file to the new length
// afterwards leaves the same file without that flush.

#include <sys/types.h>

/// Opens `path` below `dir_fd` write-only at its start, creating it with
/// `mode` (less the umask) when missing, but keeping its old bytes for now.
/// Returns the descriptor, or -1 with errno set.
int open_for_rewrite(int dir_fd, const char* path, mode_t mode);

/// Ends a rewrite that wrote `length` bytes: cuts the file there. Returns
/// false with errno set on failure.
bool finish_rewrite(int fd, off_t length);
