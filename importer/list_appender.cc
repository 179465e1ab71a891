#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/alloc_format.h"
#include "base/fd_io.h"
#include "base/list_directory.h"
#include "base/mapped_file.h"
#include "import/import.h"
#include "mail_import.h"
#include "mailparse/mailparse.h"
#include "run/run.h"

namespace {

constexpr const char* lock_name = ".import-lock";
// The temporary names, in the directories of the files they become. The
// archiver reads only names that are mail numbers and "index".
constexpr const char* mail_temp_name = ".importing";
constexpr const char* index_temp_name = ".index.new";
// The record of the number an import's uncounted files start above, kept
// from before its first rename until "index" counts them: files above
// "index" that it covers are an import's leftovers, any others another
// program's.
constexpr const char* claim_name = ".import-claim";
constexpr const char* claim_temp_name = ".import-claim.new";

// The bytes of a mail written at once.
constexpr size_t write_block = 64 * 1024;
// How much of a mail's start is searched for its Message-ID.
constexpr size_t head_limit = 64 * 1024;
// A commit after this many mails or bytes: a running archiver sees the
// mails of a long import come in, and a delivery waiting for the lock
// waits for one batch at most.
constexpr int64_t batch_mail_limit = 1024;
constexpr uint64_t batch_byte_limit = 64 << 20;

// What tells two mails apart without reading them whole: their Message-ID
// (or the lack of one) and their size. Mails of one key are compared byte
// for byte. FNV-1a, so that a key does not depend on the build.
uint64_t mail_key(std::string_view head, uint64_t size) {
  std::optional<std::string> id;
  if (const std::optional<header_bounds> bounds = find_header_bounds(head)) {
    parsed_mail mail;
    read_header_block(head, bounds->header_end, message_id_header_table, mail, nullptr);
    if (mail.msgid) id = *mail.msgid;
  }
  uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
  mix(id ? 1 : 0);
  if (id)
    for (char c : *id) mix(static_cast<unsigned char>(c));
  for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(size >> (8 * i)));
  return h;
}

// Whether the file open on `a` holds the same `size` bytes as `b`.
bool same_bytes(int a, int b, uint64_t size) {
  struct stat st;
  if (fstat(b, &st) != 0 || static_cast<uint64_t>(st.st_size) != size) return false;
  static constexpr size_t chunk = 64 * 1024;
  std::string x(chunk, '\0'), y(chunk, '\0');
  for (uint64_t at = 0; at < size;) {
    const ssize_t n = pread_full(a, x.data(), chunk, static_cast<off_t>(at));
    const ssize_t m = pread_full(b, y.data(), chunk, static_cast<off_t>(at));
    if (n <= 0 || n != m || std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0)
      return false;
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// Replaces `name` below `dir_fd` with `text` through `temp`, durably: the
// temporary file is synced before the rename and the directory after it.
void replace_file(int dir_fd, const char* name, const char* temp, std::string_view text,
                  const std::string& path, int status) {
  const unique_fd fd(openat(dir_fd, temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) err(status, "Unable to write %s/%s", path.c_str(), temp);
  if (!write_all(fd.get(), text) || fdatasync(fd.get()) != 0)
    err(status, "Unable to write %s/%s", path.c_str(), temp);
  if (renameat(dir_fd, temp, dir_fd, name) != 0)
    err(status, "Unable to rename %s/%s to %s", path.c_str(), temp, name);
  if (fsync(dir_fd) != 0) err(status, "Unable to sync %s", path.c_str());
}

// Writes `text` and a line feed to `name` below `dir_fd` when no such file is there.
void write_missing(int dir_fd, const char* name, const std::optional<std::string>& text,
                   const std::string& path, int status) {
  if (!text) return;
  const unique_fd fd(openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) {
    if (errno == EEXIST) return;
    err(status, "Unable to write %s/%s", path.c_str(), name);
  }
  if (!write_all(fd.get(), *text, "\n") || fsync(fd.get()) != 0)
    err(status, "Unable to write %s/%s", path.c_str(), name);
}

// Whether the directory holds nothing but the lock.
bool holds_nothing(int dir_fd) {
  bool empty = true;
  const listing result =
      list_directory(dir_fd, [&](std::string_view name) { empty = empty && name == lock_name; });
  return result == listing::done && empty;
}

}  // namespace

unique_fd open_list_dir(const char* path, int failure_status) {
  if (mkdir(path, 0755) != 0 && errno != EEXIST) err(failure_status, "Unable to create %s", path);
  unique_fd fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) err(failure_status, "Unable to open %s as a directory", path);
  return fd;
}

list_appender::list_appender(int list_fd, const char* path, const new_list& created,
                             bool skip_known, int failure_status)
    : list_fd_(list_fd), path_(path), skip_known_(skip_known), failure_status_(failure_status) {
  lock();
  const bool has_index = faccessat(list_fd_, "index", F_OK, 0) == 0;
  const archive_files archive = find_archive_files(list_fd_);
  if (!has_index && !archive.present) {
    if (!holds_nothing(list_fd_))
      errx(failure_status_,
           "%s has neither 'index' nor 'archive/' and is not empty: not a list directory", path);
    if (mkdirat(list_fd_, "archive", 0755) != 0 && errno != EEXIST)
      err(failure_status_, "Unable to create %s/archive", path);
    if (mkdirat(list_fd_, "control", 0755) != 0 && errno != EEXIST)
      err(failure_status_, "Unable to create %s/control", path);
    write_missing(list_fd_, "desc", created.description, path_, failure_status_);
    write_missing(list_fd_, "control/listaddress", created.address, path_, failure_status_);
    replace_file(list_fd_, "index", index_temp_name, "0\n", path_, failure_status_);
  }
  // Without a number in "index" there is no telling which mails the list holds.
  if (!read_index() && archive.highest > 0)
    errx(failure_status_,
         "%s: 'archive/' holds mails up to %" PRId64 " but 'index' is %s: not appending", path,
         archive.highest, has_index ? "empty" : "missing");
  archive_fd_.reset(openat(list_fd_, "archive", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!archive_fd_) err(failure_status_, "Unable to open %s/archive", path);
  take_over_leftovers(archive.highest);
  if (skip_known_) learn_mails(1, index_);
}

void list_appender::take_over_leftovers(int64_t highest) {
  // The record counts only while "index" still holds the number it starts
  // above: once "index" has moved, the import it belongs to has committed
  // (and was stopped before removing it) or another program counts the files.
  std::optional<int64_t> claim;
  const first_line line = read_first_line(list_fd_, claim_name);
  if (line.text) {
    const char* error;
    const auto n = static_cast<int64_t>(parse_size(*line.text, 0, INT64_MAX, &error));
    if (error == nullptr) claim = n;
  }
  if (highest > index_) {
    const std::vector<int64_t> above =
        candidate_mail_numbers(archive_fd_.get(), index_ + 1, highest);
    if (claim == index_) {
      // An import killed before its commit: its files go, durably, before
      // the record that covers them.
      for (const int64_t n : above) {
        const std::string name = alloc_format("%" PRId64, n);
        if (unlinkat(archive_fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
          err(failure_status_, "Unable to remove %s/archive/%s", path_.c_str(), name.c_str());
      }
      if (fsync(archive_fd_.get()) != 0)
        err(failure_status_, "Unable to sync %s/archive", path_.c_str());
    } else {
      // Mails another program stored (and may be about to count), or that
      // a lost or lowered "index" no longer counts: they are kept.
      for (const int64_t n : above) {
        const std::string name = alloc_format("%" PRId64, n);
        if (faccessat(archive_fd_.get(), name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) continue;
        errx(failure_status_,
             "%s/archive/%s is above 'index' (%" PRId64
             ") and was not left by an import: raise 'index' to count the files above %" PRId64
             ", or move them out of 'archive/'; not appending",
             path_.c_str(), name.c_str(), index_, index_);
      }
    }
  }
  if (line.opened && unlinkat(list_fd_, claim_name, 0) != 0 && errno != ENOENT)
    err(failure_status_, "Unable to remove %s/%s", path_.c_str(), claim_name);
}

void list_appender::lock() {
  lock_fd_.reset(openat(list_fd_, lock_name, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock_fd_) err(failure_status_, "Unable to create the lock %s/%s", path_.c_str(), lock_name);
  while (flock(lock_fd_.get(), LOCK_EX) != 0)
    if (errno != EINTR) err(failure_status_, "Unable to lock %s/%s", path_.c_str(), lock_name);
}

bool list_appender::read_index() {
  const first_line line = read_first_line(list_fd_, "index");
  index_ = 0;
  last_ = 0;
  if (line.opened && !line.text) errx(failure_status_, "%s/index cannot be read", path_.c_str());
  if (!line.text || line.text->empty()) return false;
  const char* error;
  index_ = static_cast<int64_t>(parse_size(*line.text, 0, INT64_MAX, &error));
  if (error != nullptr)
    errx(failure_status_, "%s/index: failed to convert %s into a mail number: %s", path_.c_str(),
         line.text->c_str(), error);
  last_ = index_;
  return true;
}

void list_appender::learn_mails(int64_t first, int64_t last) {
  for (const int64_t n : candidate_mail_numbers(archive_fd_.get(), first, last)) {
    const std::string name = alloc_format("%" PRId64, n);
    const file_map map = map_file_at(archive_fd_.get(), name.c_str(), empty_file::failure);
    if (map.failed != file_map::none) continue;
    const std::string_view bytes = map.view();
    known_.emplace(mail_key(bytes.substr(0, head_limit), bytes.size()), n);
  }
  known_up_to_ = std::max(known_up_to_, last);
}

std::optional<int64_t> list_appender::find_known(uint64_t key) {
  const auto [from, to] = known_.equal_range(key);
  for (auto it = from; it != to; ++it) {
    const std::string name = alloc_format("%" PRId64, it->second);
    const unique_fd fd(
        openat(archive_fd_.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd && same_bytes(mail_fd_.get(), fd.get(), size_)) return it->second;
  }
  return std::nullopt;
}

void list_appender::begin() {
  if (!lock_fd_) {
    lock();
    read_index();
    if (skip_known_ && index_ > known_up_to_) learn_mails(known_up_to_ + 1, index_);
  }
  mail_fd_.reset(
      openat(archive_fd_.get(), mail_temp_name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!mail_fd_)
    err(failure_status_, "Unable to write %s/archive/%s", path_.c_str(), mail_temp_name);
  head_.clear();
  size_ = 0;
}

void list_appender::write(std::string_view bytes) {
  // The sources hand over a line at a time: the bytes go out in blocks.
  if (pending_.size() + bytes.size() > write_block) flush();
  if (bytes.size() >= write_block) {
    if (!write_all(mail_fd_.get(), bytes))
      err(failure_status_, "Unable to write %s/archive/%s", path_.c_str(), mail_temp_name);
  } else {
    pending_.append(bytes);
  }
  if (skip_known_ && head_.size() < head_limit)
    head_.append(bytes.substr(0, head_limit - head_.size()));
  size_ += bytes.size();
}

void list_appender::flush() {
  if (!write_all(mail_fd_.get(), pending_))
    err(failure_status_, "Unable to write %s/archive/%s", path_.c_str(), mail_temp_name);
  pending_.clear();
}

mail_outcome list_appender::finish(const char* where, const struct timespec* delivered) {
  flush();
  if (size_ == 0) {
    discard();
    warnx("%s: an empty mail, not imported", where);
    return mail_outcome::empty;
  }
  uint64_t key = 0;
  if (skip_known_) {
    key = mail_key(head_, size_);
    if (const std::optional<int64_t> n = find_known(key)) {
      discard();
      warnx("%s: already in the list as archive/%" PRId64 ", skipped", where, *n);
      ++skipped_;
      return mail_outcome::known;
    }
  }
  if (delivered != nullptr) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, *delivered};
    if (futimens(mail_fd_.get(), times) != 0)
      err(failure_status_, "Unable to write %s/archive/%s", path_.c_str(), mail_temp_name);
  }
  // A lone mail (a delivery) is synced on its own, before its rename; the
  // mails of a longer import are synced together at the commit.
  if (batch_mails_ == 0 && fdatasync(mail_fd_.get()) != 0)
    err(failure_status_, "Unable to write %s/archive/%s", path_.c_str(), mail_temp_name);
  mail_fd_.reset();
  if (last_ == INT64_MAX)
    errx(failure_status_, "%s: no mail number is left above %" PRId64, path_.c_str(), last_);
  if (!claimed_) {
    replace_file(list_fd_, claim_name, claim_temp_name, alloc_format("%" PRId64 "\n", index_),
                 path_, failure_status_);
    claimed_ = true;
  }
  const std::string name = alloc_format("%" PRId64, last_ + 1);
  // Never over a file: another program that delivers to the list without
  // the lock may have taken the number since the lock was taken. A file
  // system that cannot refuse a rename over a file gets a plain one.
  int renamed = renameat2(archive_fd_.get(), mail_temp_name, archive_fd_.get(), name.c_str(),
                          RENAME_NOREPLACE);
  if (renamed != 0 && errno == EINVAL)
    renamed = renameat(archive_fd_.get(), mail_temp_name, archive_fd_.get(), name.c_str());
  if (renamed != 0 && errno == EEXIST) {
    // The mails stored before it are whole: they are counted, and the
    // other program's file is left to it.
    unlinkat(archive_fd_.get(), mail_temp_name, 0);
    commit();
    errx(failure_status_,
         "%s/archive/%s appeared while importing, not from an import: another program delivers "
         "to the list; %" PRId64 " mails added, the rest not",
         path_.c_str(), name.c_str(), added_);
  }
  if (renamed != 0)
    err(failure_status_, "Unable to rename %s/archive/%s to %s", path_.c_str(), mail_temp_name,
        name.c_str());
  ++last_;
  ++added_;
  if (skip_known_) {
    known_.emplace(key, last_);
    known_up_to_ = last_;
  }
  ++batch_mails_;
  batch_bytes_ += size_;
  if (batch_mails_ >= batch_mail_limit || batch_bytes_ >= batch_byte_limit) commit();
  return mail_outcome::added;
}

void list_appender::discard() {
  pending_.clear();
  if (!mail_fd_) return;
  mail_fd_.reset();
  unlinkat(archive_fd_.get(), mail_temp_name, 0);
}

void list_appender::commit() {
  if (last_ > index_) {
    // The new files and their directory entries are on disk before the
    // number that counts them: the first mail of the batch was synced
    // before its rename, the others (renamed before they were on disk, but
    // never counted until now) with one sync of the file system.
    if (batch_mails_ > 1 && syncfs(archive_fd_.get()) != 0)
      err(failure_status_, "Unable to sync %s/archive", path_.c_str());
    if (fsync(archive_fd_.get()) != 0)
      err(failure_status_, "Unable to sync %s/archive", path_.c_str());
    replace_file(list_fd_, "index", index_temp_name, alloc_format("%" PRId64 "\n", last_), path_,
                 failure_status_);
    index_ = last_;
  }
  // Once "index" counts the files, the record is stale whether or not its
  // removal reaches the disk (see take_over_leftovers).
  if (claimed_ && unlinkat(list_fd_, claim_name, 0) != 0)
    err(failure_status_, "Unable to remove %s/%s", path_.c_str(), claim_name);
  claimed_ = false;
  batch_mails_ = 0;
  batch_bytes_ = 0;
  lock_fd_.reset();
}
