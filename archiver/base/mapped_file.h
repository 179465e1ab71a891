#pragma once
// Read-only shared mapping of a whole file.

#include <cstddef>
#include <string_view>

/// Owns a read-only, shared mapping of a file's bytes; unmaps when destroyed.
/// Views handed out by `view()` stay valid as long as this object lives.
/// Movable, not copyable.
class mapped_file {
 public:
  mapped_file() = default;
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;
  mapped_file(mapped_file&& other) noexcept;
  mapped_file& operator=(mapped_file&& other) noexcept;
  ~mapped_file();

  /// Maps `size` bytes of the open descriptor `fd` read-only and shared.
  /// Returns false and leaves errno set when mmap fails (a size of 0 fails
  /// with EINVAL, as mmap itself does). The descriptor may be closed after.
  bool map(int fd, size_t size);

  std::string_view view() const { return {data_, size_}; }
  bool mapped() const { return data_ != nullptr; }

 private:
  void unmap();
  const char* data_ = nullptr;
  size_t size_ = 0;
};
