/*
 * Works out which author to show for a mail whose From is the list's own address, and writes that
 * choice as one row per mail. The header block is parsed again with a small one-row table for each
 * candidate header, and the value is accepted only if it holds exactly one address. The result, or
 * its absence, goes through a single insert statement that is reset after each row. A catch-up
 * pass first collects the mails without a row, then reads their files and stores the rows inside
 * one transaction.
 */
#include <err.h>

#include <cinttypes>
#include <utility>
#include <vector>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "base/sqlite.h"
#include "store/store.h"
#include "store/store_sql.h"

namespace {

/// Whether a header value names exactly one address: one "@" and no ","
/// outside quoted strings and comments.
bool single_address(std::string_view value) {
  int ats = 0;
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      // A backslash hides the next character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (comment > 0) {
      // Comments nest, so the depth is counted and the text resumes only once it is back to 0.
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
  // Borrows the handler from the shared table so that these headers are decoded just as From is;
  // without a "From:" row the target stays unchanged.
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
  // A header with several addresses leaves the target empty, so a later header of the same name
  // can still supply the author.
  if (!target.email && single_address(value)) read_address(value, target);
}
constexpr header_handler<parsed_mail> original_from_row[] = {
    {"X-Original-From:", read_single_address}};
constexpr header_handler<parsed_mail> reply_to_row[] = {{"Reply-To:", read_single_address}};

bool same_address(std::string_view a, std::string_view b) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // A value taken from a CRLF mail may still end in its carriage return.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
      s.remove_suffix(1);
    return s;
  };
  a = trim(a);
  b = trim(b);
  // Two empty addresses do not match, so a list without an address never counts as the sender.
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, independent of the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

[[noreturn]] void fail(sqlite3* db) { errx(1, "invalid sql: %s", sqlite3_errmsg(db)); }

}  // namespace

std::optional<shown_sender> list_rewritten_sender(std::string_view mail, size_t header_end,
                                                  const parsed_mail& from,
                                                  std::string_view list_address) {
  if (!from.email || !same_address(*from.email, list_address)) return std::nullopt;
  for (const header_table<parsed_mail> table :
       {header_table<parsed_mail>(original_from_row), header_table<parsed_mail>(reply_to_row)}) {
    // Fresh for each table, so nothing read from one header carries over to the next.
    parsed_mail author;
    read_header_block(mail, header_end, table, author, nullptr);
    // A Reply-To that points back to the list names no author, so the next header gets its turn.
    if (!author.email || same_address(*author.email, list_address)) continue;
    shown_sender sender{author.name, *author.email};
    if (!sender.name && from.name) {
      std::string name = *from.name;
      // Cuts at the first " via ": "Ann via List" is found at 3 and becomes "Ann". A name without
      // it is kept whole.
      if (const size_t via = name.find(" via "); via != std::string::npos) name.resize(via);
      sender.name = std::move(name);
    }
    return sender;
  }
  return std::nullopt;
}

shown_sender_rows::shown_sender_rows(sqlite3* db, std::string list_address)
    : db_(db), list_address_(std::move(list_address)) {
  prepare_or_die(insert_, db, sender_insert_sql);
}

void shown_sender_rows::store(int64_t idx, std::string_view mail, size_t header_end,
                              const parsed_mail& from) {
  put(idx, list_rewritten_sender(mail, header_end, from, list_address_));
}

void shown_sender_rows::put(int64_t idx, const std::optional<shown_sender>& sender) {
  insert_.bind_int64(1, idx);
  if (sender) {
    insert_.bind_text(2,
                      sender->name ? std::optional<std::string_view>(*sender->name) : std::nullopt);
    insert_.bind_text(3, std::string_view(sender->email));
  } else {
    insert_.bind_text(2, nullptr);
    insert_.bind_text(3, nullptr);
  }
  // The outcome is saved before the reset, which readies the statement for the next row.
  const bool ok = insert_.step() == SQLITE_DONE;
  insert_.reset();
  if (!ok) fail(db_);
}

void fill_shown_senders(sqlite3* db, int archive_fd,
                        const std::optional<std::string>& list_address) {
  // Numbers are gathered first and the query's statement goes out of scope before any insert, so
  // the writes cannot disturb the rows still being read.
  std::vector<int64_t> missing, deleted;
  {
    sqlite_stmt stmt;
    prepare_or_die(stmt, db, sender_missing_sql);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
      // Spam and refused mails show neither From nor another sender.
      if (stmt.column_int(1) != 0)
        deleted.push_back(stmt.column_int64(0));
      else
        missing.push_back(stmt.column_int64(0));
    }
    if (rc != SQLITE_DONE) fail(db);
  }
  // With nothing to add, no transaction is opened.
  if (missing.empty() && deleted.empty()) return;
  exec_or_die(db, begin_senders_sql, "invalid sql: %s");
  {
    // A missing list address becomes an empty one, which same_address never matches, so these
    // mails get rows of NULLs.
    shown_sender_rows rows(db, list_address.value_or(""));
    for (const int64_t idx : deleted) rows.store_none(idx);
    for (const int64_t idx : missing) {
      const file_map raw =
          map_file_at(archive_fd, alloc_format("%" PRId64, idx).c_str(), empty_file::failure);
      // The view is searched only when the mapping succeeded; a failed one is treated like a file
      // without a header block.
      const std::optional<header_bounds> bounds =
          raw.failed == file_map::none ? find_header_bounds(raw.view()) : std::nullopt;
      if (!bounds) {
        rows.store_none(idx);
        continue;
      }
      parsed_mail from;
      constexpr header_handler<parsed_mail> from_row[] = {{"From:", read_address}};
      read_header_block(raw.view(), bounds->header_end, header_table<parsed_mail>(from_row), from,
                        nullptr);
      // store parses the same mapped bytes again for the other headers, so `raw` has to stay
      // mapped until it returns.
      rows.store(idx, raw.view(), bounds->header_end, from);
    }
  }
  commit_or_die(db, commit_senders_sql, "invalid sql: %s");
}
