// The rows of the mails an import adds, and the run's transaction.

#include <err.h>

#include <optional>
#include <string>
#include <utility>

#include "base/sqlite.h"
#include "store/store.h"
#include "store/store_sql.h"

namespace {

/// A text up to its first NUL, as the row stores it; NULL when none.
const char* text_or_null(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

}  // namespace

// The same `which` must be passed to commit_transaction afterwards, since each value selects its
// own pair of statements.
void begin_transaction(sqlite3* db, transaction which) {
  exec_or_die(db, which == transaction::run ? begin_run_sql : begin_import_sql, "BEGIN failed: %s");
}

void commit_transaction(sqlite3* db, transaction which) {
  commit_or_die(db, which == transaction::run ? commit_run_sql : commit_import_sql,
                "COMMIT failed: %s");
}

mail_rows::mail_rows(sqlite3* db, std::string list_address)
    : db_(db), list_address_(std::move(list_address)) {}

void mail_rows::insert(int64_t n, const parsed_mail& mail, int64_t seconds) {
  // Prepared on the first insert rather than in the constructor, so a run that adds no mail never
  // compiles it; later calls find the handle set and go straight to binding.
  if (insert_.get() == nullptr) prepare_or_die(insert_, db_, mail_insert_sql, "Invalid sql: %s");
  const std::string* parent = mail.parent_id();
  insert_.bind_text(1, text_or_null(mail.name));
  insert_.bind_text(2, text_or_null(mail.email));
  insert_.bind_text(3, text_or_null(mail.msgid));
  insert_.bind_text(4, text_or_null(mail.subject));
  insert_.bind_int64(5, seconds);
  insert_.bind_text(6, text_or_null(mail.listid));
  insert_.bind_text(7, parent ? parent->c_str() : nullptr);
  insert_.bind_int64(8, n);
  insert_.bind_int64(9, mail.spam ? 1 : 0);
  if (insert_.step() != SQLITE_DONE)
    errx(1, "%s: impossible to insert the email: %s", list_address_.c_str(), sqlite3_errmsg(db_));
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so without
  // this the next mail could not be bound. The failure path above needs no reset because errx ends
  // the process.
  insert_.reset();
}
