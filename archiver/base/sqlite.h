#pragma once
// Owning wrappers of a SQLite connection and a prepared statement.

#include <err.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite_db_closer {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
/// One database connection, closed when the owner is destroyed.
using sqlite_db = std::unique_ptr<sqlite3, sqlite_db_closer>;

/// One prepared statement, finalized when destroyed. Movable, not copyable.
/// Texts bound with `bind_text` are not copied: the caller keeps them alive
/// until the statement is reset or destroyed.
class sqlite_stmt {
 public:
  sqlite_stmt() = default;
  sqlite_stmt(const sqlite_stmt&) = delete;
  sqlite_stmt& operator=(const sqlite_stmt&) = delete;
  sqlite_stmt(sqlite_stmt&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}
  sqlite_stmt& operator=(sqlite_stmt&& o) noexcept {
    std::swap(stmt_, o.stmt_);
    return *this;
  }
  ~sqlite_stmt() { sqlite3_finalize(stmt_); }

  /// Prepares the NUL-terminated `sql` on `db`. Returns false on failure;
  /// sqlite3_errmsg(db) then says why.
  bool prepare(sqlite3* db, const char* sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }

  sqlite3_stmt* get() const { return stmt_; }

  /// Binds a text, or NULL for nullopt / nullptr.
  void bind_text(int i, std::optional<std::string_view> text) {
    if (!text)
      sqlite3_bind_null(stmt_, i);
    else
      sqlite3_bind_text(stmt_, i, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
  }
  void bind_text(int i, const char* text) {
    if (text == nullptr)
      sqlite3_bind_null(stmt_, i);
    else
      sqlite3_bind_text(stmt_, i, text, -1, SQLITE_STATIC);
  }
  void bind_int64(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }

  /// Steps once: SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(stmt_); }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  /// Column i as text; nullopt for NULL. The view lives until the next step,
  /// reset or destruction.
  std::optional<std::string_view> column_text(int i) const {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    if (p == nullptr) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(p),
                            static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
  }
  /// Column i as an owned text; nullopt for NULL.
  std::optional<std::string> column_string(int i) const {
    const std::optional<std::string_view> text = column_text(i);
    if (!text) return std::nullopt;
    return std::string(*text);
  }
  /// Column i as text, the empty text for NULL.
  std::string_view column_text_or_empty(int i) const { return column_text(i).value_or(""); }
  int64_t column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }
  int column_int(int i) const { return sqlite3_column_int(stmt_, i); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

/// Prepares `sql` on `db` into `stmt`; on failure ends the run with
/// `message`, a format whose one "%s" receives SQLite's error text.
inline void prepare_or_die(sqlite_stmt& stmt, sqlite3* db, const char* sql, const char* message) {
  if (!stmt.prepare(db, sql)) errx(1, message, sqlite3_errmsg(db));
}

/// A statement with the name that the message of its failure gives.
struct named_sql {
  const char* name;
  const char* sql;
};

/// Prepares `statement` on `db` into `stmt`; on failure ends the run with
/// "invalid sql (<name>): <SQLite's error text>", so that the message says
/// which statement failed.
inline void prepare_or_die(sqlite_stmt& stmt, sqlite3* db, const named_sql& statement) {
  if (!stmt.prepare(db, statement.sql))
    errx(1, "invalid sql (%s): %s", statement.name, sqlite3_errmsg(db));
}

/// Executes `sql` on `db`; on failure ends the run with `message`, a format
/// whose one "%s" receives SQLite's error text.
inline void exec_or_die(sqlite3* db, const char* sql, const char* message) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    errx(1, message, sqlite3_errmsg(db));
}

/// Executes `sql` on `db`, a statement that ends a transaction or a
/// savepoint ("COMMIT;", "RELEASE name;"); on failure rolls back the whole
/// transaction and ends the run with `message`, a format whose one "%s"
/// receives SQLite's error text.
inline void commit_or_die(sqlite3* db, const char* sql, const char* message) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return;
  const std::string error = sqlite3_errmsg(db);
  sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
  errx(1, message, error.c_str());
}
