#include <err.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  std::optional<std::string> reference;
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
    mails.push_back({stmt.column_int64(0), stmt.column_string(1), stmt.column_string(2)});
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
  prepare(next_block, db, thread_unassigned_sql);
  std::vector<unassigned> mails;
  mails.reserve(block_size);
  read_unassigned(db, next_block, highest_assigned(db), mails);
  if (mails.empty()) return;
  exec_or_die(db, begin_threads_sql, "invalid sql: %s");
  {
    sqlite_stmt parent_root, insert, answering, merge;
    prepare(parent_root, db, thread_parent_root_sql);
    prepare(insert, db, thread_insert_sql);
    prepare(answering, db, thread_answering_roots_sql);
    prepare(merge, db, thread_merge_sql);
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
  commit_or_die(db, commit_threads_sql, "invalid sql: %s");
}
