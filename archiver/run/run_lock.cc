#include "run/run_lock.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr const char* lock_name = ".lock";
constexpr const char* journal_name = ".db-journal";

/// Removes the database's rollback journal when it holds no header. SQLite
/// keeps the journal of a connection in exclusive locking mode and only
/// zeroes its first bytes after each commit, so a run killed after any commit
/// leaves such a file; SQLite never reads it again and no later run removes
/// it unless it happens to write. A journal whose first bytes are not all
/// zero may still be needed to roll back a torn transaction: it stays.
void remove_unused_journal(int dir_fd) {
  const unique_fd fd(openat(dir_fd, journal_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  // SQLite plays a journal back only when its first byte is not zero.
  unsigned char first = 0;
  const ssize_t n = pread(fd.get(), &first, 1, 0);
  if (n < 0 || (n == 1 && first != 0)) return;
  if (unlinkat(dir_fd, journal_name, 0) != 0 && errno != ENOENT)
    err(1, "failed to remove '%s'", journal_name);
}

}  // namespace

unique_fd take_run_lock(int dir_fd, const char* dir_path) {
  unique_fd fd(openat(dir_fd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) err(1, "failed to create '%s' in '%s'", lock_name, dir_path);
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      errx(1, "database is locked: another run is busy with '%s'", dir_path);
    err(1, "failed to lock '%s' in '%s'", lock_name, dir_path);
  }
  remove_unused_journal(dir_fd);
  return fd;
}
