// Whole-input loading for the converter: a mapping for regular files, a
// growing buffer for everything else.

#include "input.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

constexpr size_t read_chunk = 8192;

// Closes the descriptor it holds when it goes out of scope.
struct fd_closer {
  int fd;
  ~fd_closer() { close(fd); }
};

}  // namespace

template_input::template_input(template_input&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(other.mapped_) {}

template_input& template_input::operator=(template_input&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = other.mapped_;
  }
  return *this;
}

template_input::~template_input() { release(); }

void template_input::release() {
  if (mapped_) {
    if (data_) munmap(data_, size_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
}

template_input template_input::read_file(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) err(1, "open: %s", path);
  fd_closer closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) err(1, "fstat");
  // Pipes and devices report no size: read them like standard input rather
  // than taking them for empty files.
  if (!S_ISREG(st.st_mode)) return read_stream(fd);
  if (st.st_size == 0) return {};
  size_t size = static_cast<size_t>(st.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) err(1, "mmap");
  return {static_cast<char*>(data), size, true};
}

template_input template_input::read_stream(int fd) {
  template_input in;  // owns the buffer on every path
  size_t capacity = 0;
  for (;;) {
    if (capacity - in.size_ < read_chunk) {
      size_t needed = in.size_ + read_chunk;
      void* grown = needed > SIZE_MAX / 2 ? nullptr : std::realloc(in.data_, 2 * needed);
      if (!grown) {
        errno = ENOMEM;
        err(1, "realloc");
      }
      in.data_ = static_cast<char*>(grown);
      capacity = 2 * needed;
    }
    ssize_t got = read(fd, in.data_ + in.size_, read_chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      err(1, "read");
    }
    if (got == 0) break;
    in.size_ += static_cast<size_t>(got);
  }
  return in;
}
