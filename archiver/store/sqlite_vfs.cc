#include "store/sqlite_vfs.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// The directory that every replacement names its files in; set by
// redirect_sqlite_files.
int files_dir_fd = -1;

// Every name is reduced to its base name below the output directory.
// SQLite believes "/" is its working directory, so "/" itself is the output
// directory: that is the directory it opens to make a new journal's name
// durable with fsync.
const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return path;
  if (slash[1] == '\0' && std::strspn(path, "/") == std::strlen(path)) return ".";
  return slash + 1;
}

// Only a regular file is the database or a journal (and the output directory
// itself, which SQLite opens to sync it): a link is not followed, and a FIFO
// neither holds the open nor is read and written as a file.
int output_open(const char* path, int flags, int mode) {
  const char* name = base_name(path);
  const int fd = openat(files_dir_fd, name, flags | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  struct stat st;
  const bool usable = fstat(fd, &st) == 0 &&
                      (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && std::strcmp(name, ".") == 0));
  if (!usable || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = ENXIO;
    return -1;
  }
  return fd;
}
int output_access(const char* path, int mode) {
  return faccessat(files_dir_fd, base_name(path), mode, 0);
}
int output_stat(const char* path, struct stat* st) {
  return fstatat(files_dir_fd, base_name(path), st, 0);
}
int output_lstat(const char* path, struct stat* st) {
  return fstatat(files_dir_fd, base_name(path), st, AT_SYMLINK_NOFOLLOW);
}
int output_unlink(const char* path) { return unlinkat(files_dir_fd, base_name(path), 0); }
int output_mkdir(const char* path, mode_t mode) {
  return mkdirat(files_dir_fd, base_name(path), mode);
}
char* root_getcwd(char* buf, size_t size) {
  if (size < 2) {
    errno = ERANGE;
    return nullptr;
  }
  std::snprintf(buf, size, "/");
  return buf;
}

struct syscall_override {
  const char* name;
  sqlite3_syscall_ptr replacement;
};

const syscall_override syscall_overrides[] = {
    {"open", reinterpret_cast<sqlite3_syscall_ptr>(output_open)},
    {"access", reinterpret_cast<sqlite3_syscall_ptr>(output_access)},
    {"stat", reinterpret_cast<sqlite3_syscall_ptr>(output_stat)},
    {"lstat", reinterpret_cast<sqlite3_syscall_ptr>(output_lstat)},
    {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(output_unlink)},
    {"mkdir", reinterpret_cast<sqlite3_syscall_ptr>(output_mkdir)},
    {"getcwd", reinterpret_cast<sqlite3_syscall_ptr>(root_getcwd)},
};

[[noreturn]] void cannot_redirect(const char* why) {
  errx(1, "Unable to open or create sqlite database: %s", why);
}

}  // namespace

void redirect_sqlite_files(int output_fd) {
  // SQLite is called from more than one thread: the search index's thread
  // runs SQLite's tokenizer (which allocates through SQLite) while the run's
  // thread runs queries. Each connection is used by one thread at a time, so
  // the mode that keeps SQLite's own shared state (the allocator, the page
  // cache) under its mutexes and leaves each connection's to its user is
  // enough. Without the memory statistics, which nothing reads, an
  // allocation takes no SQLite mutex at all. Both hold only before SQLite is
  // first initialised; later they change nothing.
  sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (sqlite3_initialize() != SQLITE_OK) cannot_redirect("SQLite cannot be initialised");
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr)
    cannot_redirect("its file access cannot be redirected into the output directory");
  files_dir_fd = output_fd;
  for (const syscall_override& o : syscall_overrides)
    if (vfs->xSetSystemCall(vfs, o.name, o.replacement) != SQLITE_OK)
      cannot_redirect("its file access cannot be redirected into the output directory");
}
