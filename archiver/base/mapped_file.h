#pragma once
// Read-only shared mapping of a whole file.

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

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

/// How map_file_at treats a file of zero bytes, which mmap cannot map.
enum class empty_file {
  empty_text,  ///< an empty view, no failure (a page of an empty mail)
  failure,     ///< a map failure with EINVAL, as mmap itself reports
};

/// A file opened, examined and mapped by map_file_at (or read by
/// read_file_at). Movable.
struct file_map {
  /// The step that failed; later steps were not tried.
  enum failure { none, open_failed, stat_failed, map_failed };
  failure failed = none;
  int error = 0;          ///< errno of the failed step
  unique_fd fd;           ///< open unless the open failed
  struct stat st = {};    ///< the file's status once fstat succeeded
  mapped_file contents;   ///< the whole file once mapped
  std::string_view read;  ///< the whole file read into read_file_at's buffer

  std::string_view view() const { return contents.mapped() ? contents.view() : read; }
};

/// Opens `name` below `dir_fd` read-only without blocking and reads its
/// status, as map_file_at does, without mapping it (`contents` stays
/// unmapped): for a caller that reads the file itself. What is not a regular
/// file fails at the map step with ENODEV. Never ends the run.
file_map open_file_at(int dir_fd, const char* name);

/// Opens `name` below `dir_fd` read-only without blocking, reads its status
/// and maps the whole file. What is not a regular file (a FIFO, a device, a
/// directory) fails at the map step with ENODEV, without being read.
/// `empty` says whether a file of zero bytes is an empty text or a failure.
/// Never ends the run: the caller reports `failed` and `error` in its own
/// words.
file_map map_file_at(int dir_fd, const char* name, empty_file empty);

/// Opens and examines `name` below `dir_fd` as map_file_at does, then reads
/// the whole file (as many bytes as its status gave, or fewer when it ends
/// sooner) into `buffer`, which serves file after file: it grows to the
/// largest file read and is not shrunk. A file above `max_read` bytes is
/// mapped instead, so that the buffer stays small. For many small files one
/// read costs less than a mapping and its page faults. view() gives the
/// bytes, valid while the result lives and `buffer` is not changed. A file
/// of zero bytes is an empty text; a read that fails fails at the map step.
/// Never ends the run.
file_map read_file_at(int dir_fd, const char* name, std::string& buffer, size_t max_read);
