/*
 * Tries to open first and creates only on ENOENT, so an existing directory keeps its mode, then
 * opens again because mkdir yields no descriptor.
 */
#include "base/output_dir.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

unique_fd open_output_dir(const char* path) {
  unique_fd fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) return fd;
  if (errno != ENOENT) err(1, "Impossible to open the '%s' directory", path);
  if (mkdir(path, 0755) != 0) err(1, "Impossible to create the '%s' directory", path);
  fd.reset(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) err(1, "Impossible to open the '%s' directory", path);
  return fd;
}
