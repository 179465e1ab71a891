#pragma once
// Whole writes and reads, and chunked copies between descriptors.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

/// Writes all of `data` to `fd`, continuing after short writes and EINTR.
/// Returns false with errno set on the first write error.
bool write_all(int fd, std::string_view data);

/// Writes all of `first` and then all of `second` to `fd`, both in one
/// system call when the descriptor takes them whole; continues after short
/// writes and EINTR. Returns false with errno set on the first write error.
bool write_all(int fd, std::string_view first, std::string_view second);

/// Reads `size` bytes from `fd` (from its current offset) into `out`,
/// replacing what it held, continuing after short reads and EINTR. Returns
/// the bytes read: fewer than `size` at the end of the file; -1 with errno
/// set on a read error.
ssize_t read_exactly(int fd, std::string& out, size_t size);

/// Reads up to `size` bytes of `fd` at `offset` into `data`, continuing
/// after short reads and EINTR, without moving the descriptor's offset.
/// Returns the bytes read: fewer than `size` only at the end of the file;
/// -1 with errno set on a read error.
ssize_t pread_full(int fd, char* data, size_t size, off_t offset);

/// Copies `from` (from its current offset) to `to` in chunks of 1,024 bytes
/// until a read returns 0; each chunk is written whole. Returns false with
/// errno set on a read or write error; what was written stays.
bool copy_fd(int from, int to);
