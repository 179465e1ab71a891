#include "base/rewrite_file.h"

#include <fcntl.h>
#include <unistd.h>

int open_for_rewrite(int dir_fd, const char* path, mode_t mode) {
  return openat(dir_fd, path, O_WRONLY | O_CREAT | O_CLOEXEC, mode);
}

bool finish_rewrite(int fd, off_t length) { return ftruncate(fd, length) == 0; }
