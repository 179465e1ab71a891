// The import of the mails that arrived since the last run: one row per mail,
// all in one transaction.

#include "import.h"

#include <err.h>
#include <errno.h>

#include <cinttypes>
#include <optional>
#include <string>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "base/sqlite.h"
#include "mailparse/mailparse.h"

namespace {

constexpr const char* insert_sql =
    "insert or replace into mails (name, email, msgid, subject, date, listid, reference, idx, "
    "spam) values (?1, ?2, ?3, ?4, datetime(?5, 'unixepoch', 'localtime'), ?6, ?7, ?8, ?9);";

/// A text up to its first NUL, as the row stores it; NULL when none.
const char* text_or_null(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

/// Inserts the row of mail `n`, whose header data is `mail` and whose file
/// was last modified at `file_time` (the date of a mail that gives none);
/// ends the run when the statement does not complete. Leaves `insert` reset.
void insert_mail(sqlite3* db, sqlite_stmt& insert, const list_context& list, int64_t n,
                 parsed_mail& mail, int64_t file_time) {
  if (!mail.archive) {
    mail.name.reset();
    mail.email = "deleted";
    mail.subject = mail.spam ? "SPAM" : "deleted (X-No-Archive)";
  }
  const std::string* parent = mail.parent_id();
  insert.bind_text(1, text_or_null(mail.name));
  insert.bind_text(2, text_or_null(mail.email));
  insert.bind_text(3, text_or_null(mail.msgid));
  insert.bind_text(4, text_or_null(mail.subject));
  insert.bind_int64(5, mail_time(mail, file_time));
  insert.bind_text(6, text_or_null(mail.listid));
  insert.bind_text(7, parent ? parent->c_str() : nullptr);
  insert.bind_int64(8, n);
  insert.bind_int64(9, mail.spam ? 1 : 0);
  if (insert.step() != SQLITE_DONE)
    errx(1, "%s: impossible to insert the email: %s", list.list_address.value_or("").c_str(),
         sqlite3_errmsg(db));
  insert.reset();
}

/// Stores mail `n` of the archive, or warns and skips it when its file
/// cannot be read or holds no header block. The insert is prepared on the
/// first mail that gets that far and reused for the others.
void import_mail(sqlite3* db, int archive_fd, const list_context& list, int64_t n,
                 sqlite_stmt& insert) {
  const std::string file = alloc_format("%" PRId64, n);
  // An empty file is no mail: it is skipped as one that cannot be mapped.
  const file_map map = map_file_at(archive_fd, file.c_str(), empty_file::failure);
  errno = map.error;
  switch (map.failed) {
    case file_map::none:
      break;
    case file_map::open_failed:
      if (list.verbose) warn("Unable to open archive %s skipping", file.c_str());
      return;
    case file_map::stat_failed:
      warn("fstat failed for mail (%" PRId64 ")", n);
      return;
    case file_map::map_failed:
      warn("mmap failed for mail (%" PRId64 ")", n);
      return;
  }
  const std::string_view text = map.view();
  const std::optional<header_bounds> bounds = find_header_bounds(text);
  if (!bounds) {
    warnx("invalid mail (%" PRId64 ")", n);
    return;
  }
  parsed_mail mail;
  const std::string stray = alloc_format("Malformed header for mail (%" PRId64 ")", n);
  read_header_block(text, bounds->header_end, mail_header_table, mail, stray.c_str());

  if (insert.get() == nullptr) prepare_or_die(insert, db, insert_sql, "Invalid sql: %s");
  insert_mail(db, insert, list, n, mail, static_cast<int64_t>(map.st.st_mtime));
}

}  // namespace

void import_new_mails(sqlite3* db, int archive_fd, const list_context& list, int64_t first_new,
                      int64_t mail_count) {
  exec_or_die(db, "BEGIN;", "BEGIN failed: %s");
  {
    sqlite_stmt insert;
    // Counting n up while it is below mail_count never steps past INT64_MAX.
    for (int64_t n = first_new - 1; n < mail_count;) import_mail(db, archive_fd, list, ++n, insert);
  }
  if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string error = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    errx(1, "COMMIT failed: %s", error.c_str());
  }
}
