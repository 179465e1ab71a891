#include "pages/raw_mails.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "pages/mail_page.h"

raw_mails::raw_mails(int archive_fd, std::vector<int64_t> numbers, size_t window, bool threaded)
    : archive_fd_(archive_fd),
      numbers_(std::move(numbers)),
      slots_(std::max<size_t>(window, 2)),
      ahead_(numbers_.size(), slots_.size(), threaded,
             [this](size_t item, size_t slot) { read(item, slot); }) {}

void raw_mails::read(size_t item, size_t slot) {
  raw_mail& m = slots_[slot];
  m.number = numbers_[item];
  m.file = file_map();
  if (m.buffer.size() > kept_buffer) std::string().swap(m.buffer);
  char name[24];
  *std::to_chars(name, name + sizeof name - 1, m.number).ptr = '\0';
  m.file = read_file_at(archive_fd_, name, m.buffer, max_mail_read);
}

raw_mail* raw_mails::next() {
  const size_t slot = ahead_.next();
  return slot == read_ahead::none ? nullptr : &slots_[slot];
}
