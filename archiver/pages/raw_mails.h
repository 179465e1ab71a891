#pragma once
// Raw mails read whole into a buffer kept from one to the next: by the page
// writers one at a time, and by the page pass on a thread a few mails ahead
// of it (opening and reading a mail file costs the run's thread as much as a
// tenth of a page, and needs nothing that the page pass holds).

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

/// A buffer larger than this is let go before it reads the next mail, so
/// that a few large mails do not hold a window of large buffers.
inline constexpr size_t kept_mail_buffer = size_t{256} << 10;

/// Reads the mail file `number` below `archive_fd` into `out` (as
/// numbered_read_ahead's reader).
void read_raw_mail(int archive_fd, int64_t number, raw_mail& out);

/// The raw mails of a list of numbers, read a window ahead of the pages:
/// `raw_mails(archive_fd, numbers, window, threaded, read_raw_mail)`.
using raw_mails = numbered_read_ahead<raw_mail>;
