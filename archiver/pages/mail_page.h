#pragma once
// The page of one mail, its plain-text copy and its mbox entry.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/sqlite.h"
#include "pages/list_context.h"
#include "pages/mbox_writer.h"

/// Writes mail pages one after another with the same three statements
/// (the mail's row, its parent, its replies), prepared once by the
/// constructor and reset after each page. Borrows `list`, `db` and
/// `archive_fd`, which must outlive it. Ends the run with "Invalid sql: %s"
/// when a statement cannot be prepared. Not copyable.
class mail_page_writer {
 public:
  mail_page_writer(const list_context& list, sqlite3* db, int archive_fd);
  mail_page_writer(const mail_page_writer&) = delete;
  mail_page_writer& operator=(const mail_page_writer&) = delete;

  /// Writes the page of mail number `n` from its database row into its
  /// month folder, and unless `skip_raw` also its plain-text copy and its
  /// mbox entry (or, for a spam or deleted mail, removes the copy). A
  /// number without a row writes nothing. Ends the run on failure.
  void write(uint64_t n, bool skip_raw);

 private:
  void make_folder(const std::string& folder);

  int archive_fd_;
  sqlite_stmt row_;
  sqlite_stmt parent_;
  sqlite_stmt replies_;
  std::optional<mbox_writer> mbox_;
  std::string last_folder_;  // the folder made last, so each is made once per run
};

/// Writes the page of mail number `n` from its database row into its month
/// folder, and unless `skip_raw` also its plain-text copy and its mbox
/// entry. A number without a row writes nothing. Ends the run on failure.
void write_mail_page(const list_context& list, sqlite3* db, int archive_fd, uint64_t n,
                     bool skip_raw);
