/*
 * Finds mails whose From holds the mailing list's own address and records the real author, taken
 * from another header, as the sender to show. A run selects the mails above the highest number in
 * mail_senders, maps each raw mail, reads its From, and then tries the other headers through small
 * handler tables that share one header reader. Each selected mail gets a row, with NULLs where
 * From stands. That highest number is the only record of progress, so the rows of a run are
 * committed together.
 */
#include "shown_sender.h"

#include <err.h>

#include <cinttypes>
#include <vector>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "base/sqlite.h"

namespace {

/// Whether a header value names exactly one address: one "@" and no ","
/// outside quoted strings and comments.
bool single_address(std::string_view value) {
  int ats = 0;
  bool quoted = false;
  int comment = 0;
  // Quoted text and comments are skipped, so `"Doe, Ann" <ann@x> (was a@b)` counts one "@" and
  // passes, while `ann@x, bob@x` fails at the comma.
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      // An escaped quote must not end the quoted string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (comment > 0) {
      if (c == '(') ++comment;
      if (c == ')') --comment;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else if (c == ',') {
      return false;
    } else if (c == '@') {
      ++ats;
    }
  }
  return ats == 1;
}

/// The From handler of the mail header table, which reads a display name
/// and an address.
void read_address(std::string_view value, parsed_mail& target) {
  for (const header_handler<parsed_mail>& row : mail_header_table) {
    if (row.name == "From:") {
      row.handle(value, target);
      return;
    }
  }
}

// One header read as an address, when it holds a single one; the first
// such header counts.
void read_single_address(std::string_view value, parsed_mail& target) {
  // A header that fails the test leaves the target unset, so a later one of the same name can
  // still supply the address.
  if (!target.email && single_address(value)) read_address(value, target);
}
constexpr header_handler<parsed_mail> original_from_row[] = {
    {"X-Original-From:", read_single_address}};
constexpr header_handler<parsed_mail> reply_to_row[] = {{"Reply-To:", read_single_address}};

bool same_address(std::string_view a, std::string_view b) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
      s.remove_suffix(1);
    return s;
  };
  a = trim(a);
  b = trim(b);
  // Blank values match nothing, not even each other; equal sizes let the loop index both views.
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

[[noreturn]] void fail(sqlite3* db) { errx(1, "invalid sql: %s", sqlite3_errmsg(db)); }

/// The mails still without a row: those above the highest number given
/// one, as every run gives them in number order.
constexpr char missing_sql[] =
    "select idx, email is 'deleted' from mails where idx > ifnull((select max(idx) from "
    "mail_senders), 0) order by idx";
constexpr char insert_sql[] =
    "insert or replace into mail_senders (idx, name, email) values (?1, ?2, ?3)";

/// Stores the row of mail `idx`; NULLs when the pages show From.
bool store_shown_sender(sqlite_stmt& insert, int64_t idx,
                        const std::optional<shown_sender>& sender) {
  insert.bind_int64(1, idx);
  if (sender) {
    // A sender without a name stores NULL beside its email. The shown_mails view tests only the
    // email, so it then shows no name rather than the one in From.
    insert.bind_text(2,
                     sender->name ? std::optional<std::string_view>(*sender->name) : std::nullopt);
    insert.bind_text(3, std::string_view(sender->email));
  } else {
    insert.bind_text(2, nullptr);
    insert.bind_text(3, nullptr);
  }
  const bool ok = insert.step() == SQLITE_DONE;
  // The statement is reused for the next mail. SQLite keeps bindings across a reset, which is why
  // both branches above bind both columns.
  insert.reset();
  return ok;
}

}  // namespace

std::optional<shown_sender> list_rewritten_sender(std::string_view mail, size_t header_end,
                                                  const parsed_mail& from,
                                                  std::string_view list_address) {
  if (!from.email || !same_address(*from.email, list_address)) return std::nullopt;
  // The order is the precedence: Reply-To is read only when X-Original-From gave no usable
  // address.
  for (const header_table<parsed_mail> table :
       {header_table<parsed_mail>(original_from_row), header_table<parsed_mail>(reply_to_row)}) {
    parsed_mail author;
    read_header_block(mail, header_end, table, author, nullptr);
    // A Reply-To that points back at the list says nothing about the author.
    if (!author.email || same_address(*author.email, list_address)) continue;
    shown_sender sender{author.name, *author.email};
    // The author's header may hold a bare address; From's name then serves, cut at the first " via
    // ": "Ann via Dev" becomes "Ann".
    if (!sender.name && from.name) {
      std::string name = *from.name;
      if (const size_t via = name.find(" via "); via != std::string::npos) name.resize(via);
      sender.name = std::move(name);
    }
    return sender;
  }
  return std::nullopt;
}

void fill_shown_senders(sqlite3* db, int archive_fd, const list_context& list) {
  std::vector<int64_t> missing, deleted;
  {
    sqlite_stmt stmt;
    prepare_or_die(stmt, db, missing_sql, "invalid sql: %s");
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
      // Spam and refused mails show neither From nor another sender.
      if (stmt.column_int(1) != 0)
        deleted.push_back(stmt.column_int64(0));
      else
        missing.push_back(stmt.column_int64(0));
    }
    // The loop also ends on an error, which must not pass for the end of the rows.
    if (rc != SQLITE_DONE) fail(db);
  }
  if (missing.empty() && deleted.empty()) return;
  // Deleted mails are stored first, out of number order. With mails 1 to 5 and 5 deleted, a stop
  // after row 5 would make the next run skip 1 to 4 if that row were already committed.
  exec_or_die(db, "BEGIN;", "invalid sql: %s");
  {
    sqlite_stmt insert;
    prepare_or_die(insert, db, insert_sql, "invalid sql: %s");
    for (const int64_t idx : deleted)
      if (!store_shown_sender(insert, idx, std::nullopt)) fail(db);
    const std::string address = list.list_address.value_or("");
    for (const int64_t idx : missing) {
      std::optional<shown_sender> sender;
      const file_map raw =
          map_file_at(archive_fd, alloc_format("%" PRId64, idx).c_str(), empty_file::failure);
      if (raw.failed == file_map::none) {
        if (const std::optional<header_bounds> bounds = find_header_bounds(raw.view())) {
          parsed_mail from;
          constexpr header_handler<parsed_mail> from_row[] = {{"From:", read_address}};
          read_header_block(raw.view(), bounds->header_end, header_table<parsed_mail>(from_row),
                            from, nullptr);
          sender = list_rewritten_sender(raw.view(), bounds->header_end, from, address);
        }
      }
      // A mail that cannot be mapped or has no header bounds still gets its row, with NULLs.
      if (!store_shown_sender(insert, idx, sender)) fail(db);
    }
  }
  if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The message is copied first because the rollback replaces the connection's last error.
    const std::string error = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    errx(1, "invalid sql: %s", error.c_str());
  }
}
