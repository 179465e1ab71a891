#pragma once
// One read transaction around a pass of many short queries.

#include <sqlite3.h>

/// Holds a read transaction on `db` from construction to destruction, so
/// that the queries run meanwhile share one lock and one view of the
/// database instead of taking the lock, checking for a hot journal and
/// releasing the lock once per statement. Only for passes that do not
/// write. Should "BEGIN;" fail, the queries run in autocommit mode as
/// they would without it. Borrows `db`, which must outlive it.
class read_transaction {
 public:
  explicit read_transaction(sqlite3* db)
      : db_(db), open_(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK) {}
  read_transaction(const read_transaction&) = delete;
  read_transaction& operator=(const read_transaction&) = delete;
  ~read_transaction() {
    if (open_) sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* const db_;
  const bool open_;
};
