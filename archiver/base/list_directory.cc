/*
 * Reads the directory through a second open of "." and calls back from inside the readdir loop.
 */
#include "base/list_directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

struct dir_closer {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

listing list_directory(int dir_fd, const std::function<void(std::string_view name)>& entry) {
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return listing::open_failed;
  const std::unique_ptr<DIR, dir_closer> dir(fdopendir(fd));
  if (!dir) {
    // close may change errno, which the caller reads.
    const int error = errno;
    close(fd);
    errno = error;
    return listing::open_failed;
  }
  errno = 0;
  while (const dirent* e = readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") entry(name);
    // readdir returns null both at the end and on an error, and only errno tells them apart; entry
    // may have changed it.
    errno = 0;
  }
  return errno == 0 ? listing::done : listing::read_failed;
}
