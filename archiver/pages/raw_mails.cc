/*
 * Loads a numbered mail file into a reused slot.
 */
#include "pages/raw_mails.h"

#include <charconv>

#include "pages/mail_page.h"

void read_raw_mail(int archive_fd, int64_t number, raw_mail& m) {
  m.number = number;
  // Dropped first, since the old view may lie in the buffer freed below.
  m.file = file_map();
  if (m.buffer.size() > kept_mail_buffer) std::string().swap(m.buffer);
  char name[24];
  *std::to_chars(name, name + sizeof name - 1, number).ptr = '\0';
  m.file = read_file_at(archive_fd, name, m.buffer, max_mail_read);
}
