#include <err.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "base/sqlite.h"
#include "store/store.h"
#include "store/store_sql.h"

namespace {

/// Mails read per block: the memory held stays the same however many mails
/// are new (a first run over a large list).
constexpr int64_t block_size = 1024;

struct unassigned {
  int64_t idx;
  std::optional<std::string> msgid;
  std::optional<std::string> refs;
  std::optional<std::string> in_reply_to;
};

[[noreturn]] void fail(sqlite3* db) { errx(1, "invalid sql: %s", sqlite3_errmsg(db)); }

void prepare(sqlite_stmt& stmt, sqlite3* db, const named_sql& sql) {
  prepare_or_die(stmt, db, sql);
}

void step_done(sqlite3* db, sqlite_stmt& stmt) {
  if (stmt.step() != SQLITE_DONE) fail(db);
  stmt.reset();
}

int64_t highest_assigned(sqlite3* db) {
  sqlite_stmt stmt;
  prepare(stmt, db, thread_assigned_sql);
  if (stmt.step() != SQLITE_ROW) fail(db);
  return stmt.column_int64(0);
}

/// Replaces `mails` with the next block of mails above number `after`
/// (none when every mail has its thread).
void read_unassigned(sqlite3* db, sqlite_stmt& stmt, int64_t after,
                     std::vector<unassigned>& mails) {
  mails.clear();
  stmt.bind_int64(1, after);
  stmt.bind_int64(2, block_size);
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    mails.push_back({stmt.column_int64(0), stmt.column_string(1), stmt.column_string(2),
                     stmt.column_string(3)});
  }
  if (rc != SQLITE_DONE) fail(db);
  stmt.reset();
}

/// The References and In-Reply-To handlers of the mail header table.
void read_chain_header(std::string_view value, parsed_mail& target, std::string_view name) {
  for (const header_handler<parsed_mail>& row : mail_header_table) {
    if (row.name == name) {
      row.handle(value, target);
      return;
    }
  }
}
void read_references(std::string_view value, parsed_mail& target) {
  read_chain_header(value, target, "References:");
}
void read_in_reply_to(std::string_view value, parsed_mail& target) {
  read_chain_header(value, target, "In-Reply-To:");
}

}  // namespace

reference_chain_rows::reference_chain_rows(sqlite3* db) : db_(db) {
  prepare(insert_, db, chain_insert_sql);
}

void reference_chain_rows::store(int64_t idx, const parsed_mail& mail) {
  // The header's tokens may hold the blanks of a folded line ("<a>\n\t<b>"
  // gives a token of one tab); an id has none at its ends, and a token of
  // blanks alone is no id (else every folded header would name it).
  const auto trimmed = [](std::string_view id) {
    const size_t first = id.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::string_view();
    return id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
  };
  std::string refs;
  for (const std::string& token : mail.references) {
    const std::string_view id = trimmed(token);
    if (id.empty()) continue;
    if (!refs.empty()) refs += ' ';  // a space never sits inside a token
    refs += id;
  }
  const std::optional<std::string>& in_reply_to_id =
      mail.in_reply_to_bracketed ? mail.in_reply_to_bracketed : mail.in_reply_to;
  const std::string_view in_reply_to =
      in_reply_to_id ? trimmed(*in_reply_to_id) : std::string_view();
  if (refs.empty() && in_reply_to.empty()) return;
  insert_.bind_int64(1, idx);
  insert_.bind_text(2, refs.empty() ? std::nullopt : std::optional<std::string_view>(refs));
  insert_.bind_text(
      3, in_reply_to.empty() ? std::nullopt : std::optional<std::string_view>(in_reply_to));
  const bool ok = insert_.step() == SQLITE_DONE;
  insert_.reset();
  if (!ok) fail(db_);
}

void fill_reference_chains(sqlite3* db, int archive_fd) {
  constexpr char failed[] = "DB migration failed: %s";
  std::vector<std::pair<int64_t, std::optional<std::string>>> mails;
  {
    sqlite_stmt stmt;
    prepare_or_die(stmt, db, chain_fill_mails_sql, failed);
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW)
      mails.emplace_back(stmt.column_int64(0), stmt.column_string(1));
    if (rc != SQLITE_DONE) errx(1, failed, sqlite3_errmsg(db));
  }
  exec_or_die(db, chain_reset_sql, failed);
  reference_chain_rows rows(db);
  constexpr header_handler<parsed_mail> chain_rows[] = {{"References:", read_references},
                                                        {"In-Reply-To:", read_in_reply_to}};
  for (auto& [idx, reference] : mails) {
    const file_map raw =
        map_file_at(archive_fd, alloc_format("%" PRId64, idx).c_str(), empty_file::failure);
    const std::optional<header_bounds> bounds =
        raw.failed == file_map::none ? find_header_bounds(raw.view()) : std::nullopt;
    parsed_mail mail;
    if (bounds) {
      read_header_block(raw.view(), bounds->header_end, header_table<parsed_mail>(chain_rows), mail,
                        nullptr);
    } else {
      mail.in_reply_to = std::move(reference);
    }
    rows.store(idx, mail);
  }
}

bool threads_unassigned(sqlite3* db) {
  sqlite_stmt stmt;
  prepare(stmt, db, threads_unassigned_sql);
  if (stmt.step() != SQLITE_ROW) fail(db);
  return stmt.column_int(0) != 0;
}

void assign_thread_roots(sqlite3* db) {
  // Mails are read a block at a time, each block whole before its rows go in:
  // the loop inserts into the tables the other statements read, so no read
  // of mails stays open across an insert.
  sqlite_stmt next_block;
  prepare(next_block, db, thread_unassigned_sql);
  std::vector<unassigned> mails;
  mails.reserve(block_size);
  read_unassigned(db, next_block, highest_assigned(db), mails);
  if (mails.empty()) return;
  exec_or_die(db, begin_threads_sql, "invalid sql: %s");
  {
    sqlite_stmt id_root, insert_id, insert, merge, merge_ids;
    prepare(id_root, db, thread_id_root_sql);
    prepare(insert_id, db, thread_insert_id_sql);
    prepare(insert, db, thread_insert_sql);
    prepare(merge, db, thread_merge_sql);
    prepare(merge_ids, db, thread_merge_ids_sql);
    std::vector<std::string_view> ids, unseen;
    std::unordered_set<std::string_view> distinct;
    std::vector<int64_t> roots;
    for (; !mails.empty(); read_unassigned(db, next_block, mails.back().idx, mails)) {
      for (const unassigned& mail : mails) {
        // Every id the mail holds or names, once: a chain of 10,000 ids
        // costs one lookup each, and ids named twice (or a mail naming
        // itself) count once.
        ids = chain_ids(mail.refs, mail.in_reply_to);
        if (mail.msgid) ids.push_back(*mail.msgid);
        distinct.clear();
        unseen.clear();
        roots.clear();
        for (const std::string_view id : ids) {
          if (!distinct.insert(id).second) continue;
          id_root.bind_text(1, id);
          const int rc = id_root.step();
          if (rc == SQLITE_ROW)
            roots.push_back(id_root.column_int64(0));
          else if (rc == SQLITE_DONE)
            unseen.push_back(id);
          id_root.reset();
          if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db);
        }
        std::sort(roots.begin(), roots.end());
        roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
        // The mail is the newest: the thread it joins keeps the lowest root
        // of those it meets, and the others are taken into it.
        const int64_t root = roots.empty() ? mail.idx : roots.front();
        for (size_t i = 1; i < roots.size(); ++i) {
          for (sqlite_stmt* stmt : {&merge, &merge_ids}) {
            stmt->bind_int64(1, root);
            stmt->bind_int64(2, roots[i]);
            step_done(db, *stmt);
          }
        }
        insert.bind_int64(1, mail.idx);
        insert.bind_int64(2, root);
        step_done(db, insert);
        for (const std::string_view id : unseen) {
          insert_id.bind_text(1, id);
          insert_id.bind_int64(2, root);
          step_done(db, insert_id);
        }
      }
    }
  }
  commit_or_die(db, commit_threads_sql, "invalid sql: %s");
}
