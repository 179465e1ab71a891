#pragma once
// Loading the template to convert: a named file or a stream, whole, in memory.

#include <cstddef>
#include <string_view>

/// Owns the bytes of one input: a private read-only mapping of a regular
/// file, or a heap buffer filled from a stream. Views from `view()` stay
/// valid while this object lives. Movable, not copyable.
class template_input {
 public:
  template_input() = default;
  template_input(const template_input&) = delete;
  template_input& operator=(const template_input&) = delete;
  template_input(template_input&& other) noexcept;
  template_input& operator=(template_input&& other) noexcept;
  ~template_input();

  std::string_view view() const { return {data_, size_}; }

  /// Reads `path`. A regular file is mapped (one of size 0 is empty); any
  /// other file (a pipe, a terminal) is read to its end as by `read_stream`.
  /// Ends the process with status 1 and an err(3) message on failure:
  /// "open: PATH", "fstat", "mmap", "read" or "realloc".
  static template_input read_file(const char* path);

  /// Reads `fd` to its end in chunks of 8,192 bytes into a buffer that
  /// doubles when a chunk does not fit. Does not close `fd`. Ends the process
  /// with status 1 and "read" or "realloc" on failure.
  static template_input read_stream(int fd);

 private:
  template_input(char* data, size_t size, bool mapped) : data_(data), size_(size), mapped_(mapped) {}
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;  // true: munmap, false: free
};
