/*
 * Keeps the record as one line of text holding two decimal numbers. A new line is written to a
 * second file and renamed over the record, so a reader meets the old line or the new one, not a
 * partial one.
 */
#include "unfinished_run.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cinttypes>
#include <string>

#include "base/alloc_format.h"
#include "base/fd_io.h"
#include "base/unique_fd.h"

namespace {

constexpr const char* record_name = ".unfinished-run";
constexpr const char* temporary_name = ".unfinished-run.new";

}  // namespace

std::optional<unfinished_run> read_unfinished_run(int dir_fd) {
  unique_fd fd(openat(dir_fd, record_name, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return unfinished_run{};
  }
  // Two 19-digit numbers, a space and a newline take 40 bytes, so 63 hold any valid line.
  char buf[64];
  ssize_t n = read(fd.get(), buf, sizeof buf - 1);
  unfinished_run run;
  if (n <= 0) return run;
  buf[n] = '\0';
  int64_t first = 0, size = 0;
  char end = 0;
  // The third conversion must yield the newline: a cut-off "12 5" converts only two items, and the
  // defaults stay.
  if (std::sscanf(buf, "%" SCNd64 " %" SCNd64 "%c", &first, &size, &end) == 3 && end == '\n' &&
      first >= 1 && size >= 0) {
    run.first_mail = first;
    run.mbox_size = size;
  }
  return run;
}

void mark_run_unfinished(int dir_fd, const unfinished_run& run) {
  unique_fd fd(openat(dir_fd, temporary_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) err(1, "failed to create '%s'", temporary_name);
  std::string text = alloc_format("%" PRId64 " %" PRId64 "\n", run.first_mail, run.mbox_size);
  // Synced before the rename, or a crash could leave the record's name on incomplete data.
  if (!write_all(fd.get(), text) || fsync(fd.get()) != 0)
    err(1, "failed to write '%s'", temporary_name);
  if (renameat(dir_fd, temporary_name, dir_fd, record_name) != 0)
    err(1, "failed to create '%s'", record_name);
  // The rename itself lasts through a crash only once the directory is synced.
  if (fsync(dir_fd) != 0) err(1, "failed to write '%s'", record_name);
}

void mark_run_finished(int dir_fd) {
  if (unlinkat(dir_fd, record_name, 0) != 0 && errno != ENOENT)
    err(1, "failed to remove '%s'", record_name);
}
