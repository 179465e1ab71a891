#pragma once
// The heads of the mails to import, read on a thread ahead of the import.
//
// Opening a mail file and reading its start costs the import about a third
// of its time (the path's lookup, the confinement's checks, the copy), and
// none of it needs the database. A thread beside the import opens the files
// in the order the import takes them and reads each one's head, a few mails
// ahead; the import parses and stores them in that order, as before.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mapped_file.h"
#include "base/read_ahead.h"
#include "mailparse/mailparse.h"

/// The first bytes of one mail file, read into a buffer kept from file to
/// file: the import needs a mail's header block, and its body only when its
/// Message-ID is already stored. Reads stop at the size the file had when
/// its status was read, as a mapping of the file would. Not copyable.
class mail_head_reader {
 public:
  mail_head_reader() = default;
  mail_head_reader(const mail_head_reader&) = delete;
  mail_head_reader& operator=(const mail_head_reader&) = delete;

  /// Reads the start of `file` (opened by open_file_at, a regular file),
  /// which must stay open while this reader reads it, until its header
  /// block is whole, or the whole file when it has no empty line before its
  /// end. Returns false with errno set when a read fails.
  bool read_head(const file_map& file);

  /// The bytes read so far; valid until the next read.
  std::string_view text() const { return {buffer_.data(), length_}; }
  /// Where find_header_bounds puts the header block's end and the body in
  /// the whole file; nullopt for a file that holds none.
  const std::optional<header_bounds>& bounds() const { return bounds_; }

  /// The body, read to the end of the file; empty when a read fails (the
  /// body then matches no stored mail's).
  std::string_view read_body();

 private:
  bool fill(size_t want);

  std::string buffer_;  // grows to the longest head read, and stays
  size_t length_ = 0;
  size_t size_ = 0;
  int fd_ = -1;
  bool at_end_ = false;
  std::optional<header_bounds> bounds_;
};

/// One mail file of the import, opened and its head read.
struct mail_head {
  int64_t number = 0;
  /// The file, open with its status, or the step that failed. A file of
  /// zero bytes, or one whose head could not be read, is `map_failed` with
  /// EINVAL or the read's errno (the import skips it as one that cannot be
  /// mapped); the head then holds nothing of it.
  file_map file;
  mail_head_reader head;
};

/// Opens the mail file `number` below `archive_fd` and reads its head into
/// `out` (as numbered_read_ahead's reader).
void read_mail_head(int archive_fd, int64_t number, mail_head& out);

/// The heads of the mail files of a list of numbers, read a window ahead
/// of the import: `mail_heads(archive_fd, numbers, window, threaded,
/// read_mail_head)`.
using mail_heads = numbered_read_ahead<mail_head>;
