#include "pages/mail_page.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <string_view>
#include <utility>

#include "base/alloc_format.h"
#include "base/fd_io.h"
#include "base/mapped_file.h"
#include "base/rewrite_file.h"
#include "base/unique_fd.h"
#include "mailparse/mailparse.h"
#include "pages/page_sql.h"
#include "pages/page_time.h"

namespace {

constexpr char spam_text[] = "The message is a spam";
constexpr char deleted_text[] =
    "The author explicitly requested no archives via X-No-Archive header";

void prepare(sqlite_stmt& stmt, sqlite3* db, const char* sql) {
  if (!stmt.prepare(db, sql)) errx(1, "Invalid sql: %s", sqlite3_errmsg(db));
}

// The raw mail file of one number, opened and mapped once for the page and
// its copies. A failed step leaves its errno for the copies to report.
struct raw_mail {
  unique_fd fd;
  int open_error = 0;
  int map_error = 0;  // fstat or mmap failed; 0 for an empty file
  mapped_file map;
};

raw_mail open_raw_mail(int archive_fd, int64_t n) {
  raw_mail raw;
  const std::string name = alloc_format("%" PRId64, n);
  raw.fd.reset(openat(archive_fd, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!raw.fd) {
    raw.open_error = errno;
    return raw;
  }
  struct stat st;
  if (fstat(raw.fd.get(), &st) != 0)
    raw.map_error = errno;
  else if (st.st_size > 0 && !raw.map.map(raw.fd.get(), static_cast<size_t>(st.st_size)))
    raw.map_error = errno;
  return raw;
}

// The page's text: the body decoded to UTF-8, or nullopt for a file that
// holds no header block.
std::optional<std::string> page_content(std::string_view mail) {
  const std::optional<header_bounds> bounds = find_header_bounds(mail);
  if (!bounds) return std::nullopt;
  parsed_mail record;
  read_header_block(mail, bounds->header_end, body_header_table, record, nullptr);
  std::string_view body = mail.substr(bounds->body_start);
  body = body.substr(0, body.find('\0'));
  return decode_mail_body(body, record);
}

// "ref" and each reply: the other mail's name (else its e-mail), subject,
// folder and page stem, from a parent or replies row.
data_tree other_mail(const sqlite_stmt& row) {
  data_tree mail = data_tree::object();
  const std::optional<std::string_view> name = row.column_text(0);
  mail["name"] = std::string(name ? *name : row.column_text_or_empty(1));
  mail["subject"] = std::string(row.column_text_or_empty(2));
  mail["folder"] = month_folder(row.column_int64(4));
  mail["id"] = page_stem(row.column_int64(3));
  return mail;
}

}  // namespace

mail_page_writer::mail_page_writer(const list_context& list, sqlite3* db, int archive_fd,
                                   page_renderer& pages)
    : archive_fd_(archive_fd), pages_(pages) {
  prepare(row_, db, mail_row_sql);
  prepare(parent_, db, mail_parent_sql);
  prepare(replies_, db, mail_replies_sql);
  if (list.mbox_fd >= 0) mbox_.emplace(list.mbox_fd);
}

void mail_page_writer::make_folder(const std::string& folder) {
  if (folder == last_folder_) return;
  mkdirat(pages_.dirs().output_fd, folder.c_str(), 0755);  // usually exists already
  last_folder_ = folder;
}

void mail_page_writer::write(int64_t n, bool skip_raw) {
  row_.bind_int64(1, n);
  if (row_.step() != SQLITE_ROW) {
    row_.reset();
    return;
  }
  const std::string email(row_.column_text_or_empty(1));
  const bool deleted = email == "deleted";
  const bool spam = row_.column_int64(6) != 0;
  const int64_t seconds = row_.column_int64(4);

  data_tree page = data_tree::object();
  if (const auto name = row_.column_text(0)) page["name"] = std::string(*name);
  page["email"] = email;
  page["subject"] = std::string(row_.column_text_or_empty(3));
  page["date"] = format_stored_time(seconds, "%a, %d %b %Y %H:%M:%S UTC");

  raw_mail raw;
  if (spam) {
    page["content"] = spam_text;
  } else if (deleted) {
    page["content"] = deleted_text;
  } else {
    raw = open_raw_mail(archive_fd_, n);
    if (raw.map.mapped()) {
      if (std::optional<std::string> content = page_content(raw.map.view()))
        page["content"] = std::move(*content);
    }
  }

  if (const auto reference = row_.column_text(5)) {
    parent_.bind_text(1, *reference);
    if (parent_.step() == SQLITE_ROW) {
      page["reference"] = std::string(*reference);
      page["ref"] = other_mail(parent_);
    }
    parent_.reset();
  }

  const std::string stem = page_stem(n);
  page["id"] = stem;

  data_tree replies = data_tree::array();
  replies_.bind_text(1, row_.column_text_or_empty(2));
  while (replies_.step() == SQLITE_ROW) replies.push_back(other_mail(replies_));
  replies_.reset();
  page["replies"] = std::move(replies);
  row_.reset();

  const std::string folder = month_folder(seconds);
  make_folder(folder);
  pages_.render(std::move(page), "mail.tpl", (folder + "/" + stem + ".html").c_str());

  if (skip_raw) return;
  const std::string copy_path = folder + "/" + stem + ".txt";
  if (spam || deleted) {
    unlinkat(pages_.dirs().output_fd, copy_path.c_str(), 0);  // may not exist
    return;
  }
  if (!raw.fd) {
    errno = raw.open_error;
    err(1, "Error(from)");
  }
  rewrite_file copy(pages_.dirs().output_fd, copy_path.c_str(), 0644);
  if (!copy.ok()) err(1, "Error(to)");
  const std::string from_line =
      "From nobody " + format_stored_time(seconds, "%a %b %d %H:%M:%S %Y") + "\n";
  write_all(copy.fd(), from_line);  // a failure shows again in the copy below
  if (raw.map_error != 0) {
    errno = raw.map_error;
    err(1, "Error copying original file");
  }
  const std::string_view bytes = raw.map.view();
  if (!write_all(copy.fd(), bytes) ||
      !copy.finish(static_cast<off_t>(from_line.size() + bytes.size())))
    err(1, "Error copying original file");
  if (mbox_ && !mbox_->append(from_line, bytes)) err(1, "Error appending to mbox");
}
