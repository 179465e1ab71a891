#include <err.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "store/store.h"

namespace {

/// The highest number given a thread: every mail above it is still without
/// one, as every run gives them in number order.
constexpr char assigned_sql[] = "select ifnull(max(idx), 0) from thread_roots";
/// The next block of mails above number ?1, in number order.
constexpr char unassigned_sql[] =
    "select idx, msgid, reference from mails where idx > ?1 order by idx limit ?2";
/// Mails read per block: the memory held stays the same however many mails
/// are new (a first run over a large list).
constexpr int64_t block_size = 1024;
/// The root of the thread of the first mail stored under message id ?1
/// before mail ?2.
constexpr char parent_root_sql[] =
    "select t.root from mails m join thread_roots t on t.idx = m.idx where m.msgid = ?1 and "
    "m.idx < ?2 order by m.idx limit 1";
constexpr char insert_sql[] = "insert into thread_roots (idx, root) values (?1, ?2)";
/// Earlier mails that answer message id ?1 and are still roots of their own.
constexpr char answering_roots_sql[] =
    "select m.idx from mails m join thread_roots t on t.idx = m.idx and t.root = m.idx where "
    "m.reference = ?1 and m.idx < ?2";
constexpr char merge_sql[] = "update thread_roots set root = ?1 where root = ?2";

struct unassigned {
  int64_t idx;
  std::optional<std::string> msgid;
  std::optional<std::string> reference;
};

[[noreturn]] void fail(sqlite3* db) { errx(1, "invalid sql: %s", sqlite3_errmsg(db)); }

void prepare(sqlite_stmt& stmt, sqlite3* db, const char* sql) {
  prepare_or_die(stmt, db, sql, "invalid sql: %s");
}

void step_done(sqlite3* db, sqlite_stmt& stmt) {
  if (stmt.step() != SQLITE_DONE) fail(db);
  stmt.reset();
}

int64_t highest_assigned(sqlite3* db) {
  sqlite_stmt stmt;
  prepare(stmt, db, assigned_sql);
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
    mails.emplace_back(stmt.column_int64(0), stmt.column_string(1), stmt.column_string(2));
  }
  if (rc != SQLITE_DONE) fail(db);
  stmt.reset();
}

}  // namespace

void assign_thread_roots(sqlite3* db) {
  // Mails are read a block at a time, each block whole before its rows go in:
  // the loop inserts into the table the other statements join, so no read of
  // mails stays open across an insert.
  sqlite_stmt next_block;
  prepare(next_block, db, unassigned_sql);
  std::vector<unassigned> mails;
  mails.reserve(block_size);
  read_unassigned(db, next_block, highest_assigned(db), mails);
  if (mails.empty()) return;
  exec_or_die(db, "SAVEPOINT thread_roots;", "invalid sql: %s");
  {
    sqlite_stmt parent_root, insert, answering, merge;
    prepare(parent_root, db, parent_root_sql);
    prepare(insert, db, insert_sql);
    prepare(answering, db, answering_roots_sql);
    prepare(merge, db, merge_sql);
    std::vector<int64_t> adopted;
    for (; !mails.empty(); read_unassigned(db, next_block, mails.back().idx, mails)) {
      for (const unassigned& mail : mails) {
        int64_t root = mail.idx;
        if (mail.reference) {
          parent_root.bind_text(1, *mail.reference);
          parent_root.bind_int64(2, mail.idx);
          if (parent_root.step() == SQLITE_ROW) root = parent_root.column_int64(0);
          parent_root.reset();
        }
        insert.bind_int64(1, mail.idx);
        insert.bind_int64(2, root);
        step_done(db, insert);
        if (!mail.msgid) continue;

        // Earlier replies to this mail that started threads of their own join
        // its thread, except the one whose thread this mail has just joined
        // (a cycle of replies keeps its root).
        adopted.clear();
        answering.bind_text(1, *mail.msgid);
        answering.bind_int64(2, mail.idx);
        while (answering.step() == SQLITE_ROW) adopted.push_back(answering.column_int64(0));
        answering.reset();
        for (const int64_t old_root : adopted) {
          if (old_root == root) continue;
          merge.bind_int64(1, root);
          merge.bind_int64(2, old_root);
          step_done(db, merge);
        }
      }
    }
  }
  commit_or_die(db, "RELEASE thread_roots;", "invalid sql: %s");
}
