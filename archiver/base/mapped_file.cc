#include "base/mapped_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "base/fd_io.h"

mapped_file::mapped_file(mapped_file&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

mapped_file& mapped_file::operator=(mapped_file&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

mapped_file::~mapped_file() { unmap(); }

bool mapped_file::map(int fd, size_t size) {
  unmap();
  if (size == 0) {
    errno = EINVAL;
    return false;
  }
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<const char*>(p);
  size_ = size;
  return true;
}

void mapped_file::unmap() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

file_map open_file_at(int dir_fd, const char* name) {
  file_map f;
  // Without waiting: a FIFO opens at once instead of holding the run until
  // a writer comes, and a terminal does not become the controlling one.
  f.fd.reset(openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!f.fd) {
    f.failed = file_map::open_failed;
  } else if (fstat(f.fd.get(), &f.st) != 0) {
    f.failed = file_map::stat_failed;
  } else if (!S_ISREG(f.st.st_mode)) {
    // Only a regular file holds a mail or a template; mmap refuses most
    // other kinds with this error.
    f.failed = file_map::map_failed;
    errno = ENODEV;
  } else {
    return f;
  }
  f.error = errno;
  return f;
}

file_map map_file_at(int dir_fd, const char* name, empty_file empty) {
  file_map f = open_file_at(dir_fd, name);
  if (f.failed != file_map::none || (f.st.st_size == 0 && empty == empty_file::empty_text))
    return f;
  if (!f.contents.map(f.fd.get(), static_cast<size_t>(f.st.st_size))) {
    f.failed = file_map::map_failed;
    f.error = errno;
  }
  return f;
}

file_map read_file_at(int dir_fd, const char* name, std::string& buffer, size_t max_read) {
  file_map f = open_file_at(dir_fd, name);
  if (f.failed != file_map::none || f.st.st_size == 0) return f;
  const size_t size = static_cast<size_t>(f.st.st_size);
  if (size > max_read) {
    if (!f.contents.map(f.fd.get(), size)) {
      f.failed = file_map::map_failed;
      f.error = errno;
    }
    return f;
  }
  // Only growth is paid for (zero-filled once); the bytes are read over it.
  if (buffer.size() < size) buffer.resize(size);
  const ssize_t length = pread_full(f.fd.get(), buffer.data(), size, 0);
  if (length < 0) {
    f.failed = file_map::map_failed;
    f.error = errno;
    return f;
  }
  f.read = std::string_view(buffer.data(), static_cast<size_t>(length));
  return f;
}
