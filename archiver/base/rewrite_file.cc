#include "base/rewrite_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

rewrite_file::rewrite_file(int dir_fd, const char* path, mode_t mode) {
  fd_.reset(openat(dir_fd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd_ && errno == EEXIST) {
    fd_.reset(openat(dir_fd, path, O_WRONLY | O_CLOEXEC));
    existed_ = true;
  }
}

bool rewrite_file::finish(off_t length) { return !existed_ || ftruncate(fd_.get(), length) == 0; }
