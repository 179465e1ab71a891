#pragma once
// Whole writes and chunked copies between descriptors.

#include <string_view>

/// Writes all of `data` to `fd`, continuing after short writes and EINTR.
/// Returns false with errno set on the first write error.
bool write_all(int fd, std::string_view data);

/// Writes all of `first` and then all of `second` to `fd`, both in one
/// system call when the descriptor takes them whole; continues after short
/// writes and EINTR. Returns false with errno set on the first write error.
bool write_all(int fd, std::string_view first, std::string_view second);

/// Copies `from` (from its current offset) to `to` in chunks of 1,024 bytes
/// until a read returns 0; each chunk is written whole. Returns false with
/// errno set on a read or write error; what was written stays.
bool copy_fd(int from, int to);
