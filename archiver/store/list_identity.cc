#include <err.h>

#include <cinttypes>
#include <optional>
#include <string>
#include <string_view>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "base/sqlite.h"
#include "mailparse/mailparse.h"
#include "store/store.h"
#include "store/store_sql.h"

namespace {

using optional_text = std::optional<std::string>;

optional_text text_column(const sqlite_stmt& stmt, int i) {
  const auto text = stmt.column_text(i);
  return text ? optional_text(*text) : std::nullopt;
}

/// Steps `stmt` once: true on a row, false when there is none; ends the run
/// when the database cannot be read.
bool step_row(sqlite3* db, sqlite_stmt& stmt) {
  const int rc = stmt.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db));
  return rc == SQLITE_ROW;
}

std::string shown(const optional_text& id) { return id ? "<" + *id + ">" : "no Message-ID"; }

/// Whether the file of mail `n` below `archive_fd` is a mail, and then its
/// Message-ID (nullopt inside when it has none).
std::optional<optional_text> file_message_id(int archive_fd, int64_t n) {
  const std::string name = alloc_format("%" PRId64, n);
  const file_map map = map_file_at(archive_fd, name.c_str(), empty_file::failure);
  if (map.failed != file_map::none) return std::nullopt;
  const std::optional<header_bounds> bounds = find_header_bounds(map.view());
  if (!bounds) return std::nullopt;
  parsed_mail mail;
  read_header_block(map.view(), bounds->header_end, message_id_header_table, mail, nullptr);
  return mail.msgid;
}

/// Whether two ids are one, up to the white space and carriage returns
/// that end them: an id read from a CRLF mail by an older version of the
/// parser kept the line's carriage return.
bool same_id(const optional_text& a, const optional_text& b) {
  if (!a || !b) return !a && !b;
  const auto trimmed = [](std::string_view id) {
    return id.substr(0, id.find_last_not_of(" \t\r") + 1);
  };
  return trimmed(*a) == trimmed(*b);
}

void check_first_mail(int archive_fd, int64_t n, const optional_text& stored) {
  const std::optional<optional_text> found = file_message_id(archive_fd, n);
  if (found && !same_id(*found, stored))
    errx(1,
         "the database archives another list: its mail %" PRId64
         " is %s, this list's is %s; -a starts afresh",
         n, shown(stored).c_str(), shown(*found).c_str());
}

}  // namespace

void check_list_identity(sqlite3* db, int archive_fd,
                         const std::optional<std::string>& list_address) {
  sqlite_stmt stmt;
  prepare_or_die(stmt, db, identity_table_sql);
  const bool has_table = step_row(db, stmt) && stmt.column_int(0) != 0;
  if (has_table) {
    prepare_or_die(stmt, db, identity_record_sql);
    if (step_row(db, stmt)) {
      // The address as it is stored: up to a NUL byte.
      const optional_text address = text_column(stmt, 0);
      const optional_text current =
          list_address ? optional_text(list_address->c_str()) : std::nullopt;
      if (address != current)
        errx(1, "the database archives the list %s, not %s; -a starts afresh",
             address.value_or("(none)").c_str(), current.value_or("(none)").c_str());
      check_first_mail(archive_fd, stmt.column_int64(2), text_column(stmt, 1));
      return;
    }
  }
  prepare_or_die(stmt, db, identity_first_mail_sql);
  if (step_row(db, stmt)) check_first_mail(archive_fd, stmt.column_int64(1), text_column(stmt, 0));
}

void remember_list(sqlite3* db, const std::optional<std::string>& list_address) {
  sqlite_stmt stmt;
  prepare_or_die(stmt, db, identity_remember_sql);
  stmt.bind_text(1, list_address ? list_address->c_str() : nullptr);
  if (stmt.step() != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db));
}
