#pragma once
// Bytes gathered for one file that may grow past what is worth holding in
// memory: a page of a month of 20,000 mails, the mbox of a long thread.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

/// Gathers bytes in memory; once they pass `in_memory`, goes on in an
/// unnamed temporary file (O_TMPFILE) of the directory `dir_fd`, which
/// vanishes with the process (a run killed leaves nothing behind). Where
/// that file system makes no such files the bytes stay in memory. Movable,
/// not copyable.
class spill_buffer {
 public:
  explicit spill_buffer(int dir_fd, size_t in_memory = size_t{1} << 20)
      : dir_fd_(dir_fd), in_memory_(in_memory) {}
  spill_buffer(spill_buffer&&) noexcept = default;
  spill_buffer& operator=(spill_buffer&&) noexcept = default;

  void append(std::string_view bytes);
  /// All bytes appended since the start or clear().
  off_t size() const { return spilled_ + static_cast<off_t>(memory_.size()); }
  /// Whether some of the bytes went to the temporary file.
  bool spilled() const { return static_cast<bool>(file_); }
  /// The errno of a failed write of the temporary file, 0 when none: the
  /// bytes are then not whole.
  int error() const { return error_; }
  /// The bytes held in memory: all of them when not spilled().
  std::string& memory() { return memory_; }
  /// Begins anew; the temporary file, if any, is closed.
  void clear();
  /// Writes every byte to `fd` from its offset, in pieces. Returns false
  /// with errno set on a failed read or write.
  bool write_to(int fd) const;

 private:
  void spill();

  int dir_fd_;
  size_t in_memory_;
  std::string memory_;  // the bytes not (yet) in file_
  unique_fd file_;
  off_t spilled_ = 0;   // bytes in file_
  int error_ = 0;
  bool no_file_ = false;  // the directory makes no temporary files
};
