/*
 * Loops around the system calls until the whole amount is moved, the input ends or a real error
 * comes; a call interrupted by a signal is simply repeated. copy_fd and the two-part write_all
 * finish through the one-part write_all.
 */
#include "base/fd_io.h"

#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool write_all(int fd, std::string_view first, std::string_view second) {
  while (!first.empty()) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                      {const_cast<char*>(second.data()), second.size()}};
    ssize_t n = ::writev(fd, parts, 2);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // writev reports one total for both parts: with 7 bytes in first and 4,103 written, 7 come off
    // first and 4,096 off second. A write that stops inside first takes 0 off second.
    const size_t taken = std::min(static_cast<size_t>(n), first.size());
    first.remove_prefix(taken);
    second.remove_prefix(static_cast<size_t>(n) - taken);
  }
  return write_all(fd, second);
}

ssize_t read_exactly(int fd, std::string& out, size_t size) {
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out.data() + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // Cuts off the zero-filled tail when the file ended early.
  out.resize(done);
  return static_cast<ssize_t>(done);
}

ssize_t pread_full(int fd, char* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    // The offset is advanced by hand, as pread leaves the descriptor's own alone.
    const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool copy_fd(int from, int to) {
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!write_all(to, std::string_view(buf, static_cast<size_t>(n)))) return false;
  }
}
