#include "mail_heads.h"

#include <errno.h>

#include <algorithm>
#include <charconv>
#include <utility>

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

mail_heads::mail_heads(int archive_fd, std::vector<int64_t> numbers, size_t window, bool threaded)
    : archive_fd_(archive_fd),
      numbers_(std::move(numbers)),
      slots_(std::clamp<size_t>(window, 2, std::max<size_t>(numbers_.size(), 2))) {
  if (threaded && !numbers_.empty()) thread_ = std::thread([this] { serve(); });
}

mail_heads::~mail_heads() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void mail_heads::read(size_t i) {
  mail_head& h = slots_[i % slots_.size()];
  h.number = numbers_[i];
  char name[24];
  *std::to_chars(name, name + sizeof name - 1, h.number).ptr = '\0';
  h.file = open_file_at(archive_fd_, name);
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

void mail_heads::serve() {
  for (size_t i = 0; i < numbers_.size(); ++i) {
    {
      // The slot of numbers_[i] is free once the one given out in it
      // before has been given back (by the call of next() after it).
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ending_ || i + 1 < taken_ + slots_.size(); });
      if (ending_) return;
    }
    read(i);
    {
      std::lock_guard lock(mutex_);
      ready_ = i + 1;
    }
    changed_.notify_all();
  }
}

mail_head* mail_heads::next() {
  if (taken_ == numbers_.size()) return nullptr;
  const size_t i = taken_;
  if (!thread_.joinable()) {
    read(i);
  } else {
    std::unique_lock lock(mutex_);
    ++taken_;  // gives back the slot of numbers_[i - 1]
    changed_.notify_all();
    changed_.wait(lock, [&] { return ready_ > i; });
    return &slots_[i % slots_.size()];
  }
  ++taken_;
  return &slots_[i % slots_.size()];
}
