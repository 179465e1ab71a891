#include "base/rewrite_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

rewrite_file::rewrite_file(int dir_fd, const char* path, mode_t mode) {
  fd_.reset(openat(dir_fd, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd_ || errno != EEXIST) return;
  // What is there already is written over only when it is a regular file:
  // a symbolic link is not followed (ELOOP), a FIFO does not hold the run
  // until a reader comes (ENXIO), a directory fails to open (EISDIR).
  fd_.reset(openat(dir_fd, path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (fd_ && (fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    fd_.reset();
    errno = ENXIO;
  }
  if (fd_) {
    // Writes then wait as they do on any file.
    const int flags = fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fd_.reset();
  }
  existed_ = true;
}

bool rewrite_file::finish(off_t length) { return !existed_ || ftruncate(fd_.get(), length) == 0; }
