#include "run/run_lock.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
  const unique_fd fd(openat(dir_fd, journal_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  // SQLite plays a journal back only when its first byte is not zero.
  unsigned char first = 0;
  const ssize_t n = pread(fd.get(), &first, 1, 0);
  if (n < 0 || (n == 1 && first != 0)) return;
  if (unlinkat(dir_fd, journal_name, 0) != 0 && errno != ENOENT)
    err(1, "failed to remove '%s'", journal_name);
}

/// The files the run keeps in the output directory besides its pages: the
/// database with its journal and the unfinished-run record. Each is a
/// regular file or missing; SQLite and the record would otherwise wait on
/// a FIFO forever, or write through a link.
constexpr const char* state_names[] = {".db", journal_name, ".unfinished-run"};

bool is_regular_or_missing(int dir_fd, const char* name) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

}  // namespace

unique_fd take_run_lock(int dir_fd, const char* dir_path) {
  unique_fd fd(
      openat(dir_fd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!fd) err(1, "failed to create '%s' in '%s'", lock_name, dir_path);
  if (struct stat st; fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    errx(1, "failed to create '%s' in '%s': not a regular file", lock_name, dir_path);
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      errx(1, "database is locked: another run is busy with '%s'", dir_path);
    err(1, "failed to lock '%s' in '%s'", lock_name, dir_path);
  }
  for (const char* name : state_names)
    if (!is_regular_or_missing(dir_fd, name))
      errx(1, "'%s' in '%s' is not a regular file", name, dir_path);
  remove_unused_journal(dir_fd);
  return fd;
}
