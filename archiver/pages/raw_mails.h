#pragma once
// The raw mails of the page pass, read on a thread a few mails ahead of it:
// opening and reading a mail file costs the run's thread as much as a tenth
// of a page, and needs nothing that the page pass holds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/mapped_file.h"
#include "base/read_ahead.h"

/// One raw mail, read as read_file_at reads it (up to max_mail_read bytes
/// into `buffer`, a larger one mapped).
struct raw_mail {
  int64_t number = 0;
  file_map file;
  std::string buffer;
};

/// The files of a list of mail numbers, read in that order. Not copyable.
class raw_mails {
 public:
  /// Reads the files of `numbers` below `archive_fd` (borrowed: it must
  /// stay open while this object lives), at most `window` files ahead of
  /// the one taken, on a thread when `threaded` (see base/read_ahead.h),
  /// else each when next() asks for it.
  raw_mails(int archive_fd, std::vector<int64_t> numbers, size_t window, bool threaded);
  raw_mails(const raw_mails&) = delete;
  raw_mails& operator=(const raw_mails&) = delete;

  /// The next mail, in the order of the numbers given; nullptr after the
  /// last. Valid until the next call.
  raw_mail* next();

  /// A buffer larger than this is let go before its slot reads the next
  /// mail, so that a few large mails do not hold a window of large buffers.
  static constexpr size_t kept_buffer = size_t{256} << 10;

 private:
  void read(size_t item, size_t slot);

  int archive_fd_;
  std::vector<int64_t> numbers_;
  std::vector<raw_mail> slots_;
  read_ahead ahead_;  // last: its thread uses the members above
};
