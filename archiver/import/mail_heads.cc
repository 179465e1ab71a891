#include "import/mail_heads.h"

#include <errno.h>

#include <algorithm>
#include <charconv>

#include "base/fd_io.h"

namespace {

// Most header blocks fit, and most mails with them.
constexpr size_t first_read = 16384;

}  // namespace

bool mail_head_reader::read_head(const file_map& file) {
  fd_ = file.fd.get();
  size_ = static_cast<size_t>(file.st.st_size);
  length_ = 0;
  at_end_ = false;
  bounds_.reset();
  for (size_t want = std::min(size_, first_read);; want = std::min(size_, 2 * want)) {
    if (!fill(want)) return false;
    bounds_ = find_header_bounds(text());
    // A block that ends before the bytes read ends the same in the whole
    // file; one that ends with them may go on behind them.
    if (at_end_ || (bounds_ && bounds_->body_start < length_)) return true;
  }
}

std::string_view mail_head_reader::read_body() {
  if (!bounds_ || !fill(size_)) return {};
  return text().substr(bounds_->body_start);
}

// Reads on until `want` bytes are in the buffer or the file ends.
bool mail_head_reader::fill(size_t want) {
  if (buffer_.size() < want) buffer_.resize(want);
  if (length_ < want && !at_end_) {
    const size_t asked = want - length_;
    const ssize_t got = pread_full(fd_, buffer_.data() + length_, asked, static_cast<off_t>(length_));
    if (got < 0) return false;
    length_ += static_cast<size_t>(got);
    at_end_ = static_cast<size_t>(got) < asked;
  }
  at_end_ = at_end_ || length_ == size_;
  return true;
}

void read_mail_head(int archive_fd, int64_t number, mail_head& h) {
  h.number = number;
  char name[24];
  *std::to_chars(name, name + sizeof name - 1, number).ptr = '\0';
  h.file = open_file_at(archive_fd, name);
  if (h.file.failed != file_map::none) return;
  // An empty file is no mail: it is skipped as one that cannot be mapped.
  if (h.file.st.st_size == 0) {
    h.file.failed = file_map::map_failed;
    h.file.error = EINVAL;
  } else if (!h.head.read_head(h.file)) {
    h.file.failed = file_map::map_failed;
    h.file.error = errno;
  }
}
