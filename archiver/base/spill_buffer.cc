/*
 * Collects appended bytes in a string and moves them to an unnamed temporary file whenever the
 * string reaches the bound. The file therefore holds the earlier bytes and the string the later
 * ones. Writing out follows that order.
 */
#include "base/spill_buffer.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>

#include "base/fd_io.h"

void spill_buffer::append(std::string_view bytes) {
  memory_.append(bytes);
  if (memory_.size() >= in_memory_) spill();
}

void spill_buffer::spill() {
  if (no_file_) return;
  if (!file_) {
    file_.reset(openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file_) {
      no_file_ = true;
      return;
    }
  }
  // After one failed write no more are tried, yet the count goes on, so size() still covers every
  // byte appended.
  if (error_ == 0 && !write_all(file_.get(), memory_)) error_ = errno;
  spilled_ += static_cast<off_t>(memory_.size());
  memory_.clear();
}

// no_file_ stays set, so a directory that refused a temporary file is not asked again.
void spill_buffer::clear() {
  memory_.clear();
  file_.reset();
  spilled_ = 0;
  error_ = 0;
}

bool spill_buffer::write_to(int fd) const {
  if (file_) {
    constexpr size_t piece = size_t{256} << 10;
    std::string buffer(piece, '\0');
    for (off_t at = 0; at < spilled_;) {
      const size_t want = static_cast<size_t>(std::min<off_t>(spilled_ - at, piece));
      const ssize_t got = pread_full(file_.get(), buffer.data(), want, at);
      if (got != static_cast<ssize_t>(want)) {
        if (got >= 0) errno = EIO;  // the file is shorter than what was written
        return false;
      }
      if (!write_all(fd, std::string_view(buffer.data(), want))) return false;
      at += got;
    }
  }
  return write_all(fd, memory_);
}
