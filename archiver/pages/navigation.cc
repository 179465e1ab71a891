#include "pages/navigation.h"

#include <err.h>

#include <algorithm>

#include "pages/page_sql.h"
#include "pages/thread_order.h"

namespace {

std::vector<int64_t> numbers(sqlite3* db, const named_sql& sql, int64_t first_new) {
  sqlite_stmt stmt;
  prepare_or_die(stmt, db, sql);
  stmt.bind_int64(1, first_new);
  std::vector<int64_t> out;
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW) out.push_back(stmt.column_int64(0));
  if (rc != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db));
  return out;
}

void sort_unique(std::vector<int64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

mail_navigator::mail_navigator(sqlite3* db) : db_(db), reader_(db) {
  prepare_or_die(prev_date_, db, prev_by_date_sql);
  prepare_or_die(walk_, db, date_walk_sql);
  prepare_or_die(root_, db, thread_root_sql);
}

void mail_navigator::order(int64_t idx) {
  root_.bind_int64(1, idx);
  const int rc = root_.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db_));
  const int64_t root = rc == SQLITE_ROW ? root_.column_int64(0) : 0;
  root_.reset();
  if (root == 0) return;
  const std::vector<thread_mail> mails = reader_.read(root);
  const std::vector<thread_place> places = order_thread(mails, root);
  for (size_t i = 0; i < places.size(); ++i) {
    threads_[mails[places[i].mail].idx] = {
        root, i > 0 ? mails[places[i - 1].mail].idx : 0,
        i + 1 < places.size() ? mails[places[i + 1].mail].idx : 0};
  }
}

mail_neighbours mail_navigator::neighbours(int64_t idx) {
  mail_neighbours n;
  if (next_date_ != 0 && idx == next_date_) {
    // The mail after the last one: that one is before it, and the walk's
    // next row is after it.
    n.prev_by_date = last_;
  } else {
    prev_date_.bind_int64(1, idx);
    const int rc = prev_date_.step();
    if (rc == SQLITE_ROW)
      n.prev_by_date = prev_date_.column_int64(0);
    else if (rc != SQLITE_DONE)
      errx(1, "Invalid sql: %s", sqlite3_errmsg(db_));
    prev_date_.reset();
    walk_.reset();
    walk_.bind_int64(1, idx);
  }
  const int rc = walk_.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db_));
  next_date_ = rc == SQLITE_ROW ? walk_.column_int64(3) : 0;
  if (next_date_ == 0) walk_.reset();  // holds no row, nor the read lock
  last_ = idx;
  n.next_by_date = next_date_;

  auto it = threads_.find(idx);
  if (it == threads_.end()) {
    order(idx);
    it = threads_.find(idx);
  }
  if (it != threads_.end()) {
    n.prev_in_thread = it->second.prev;
    n.next_in_thread = it->second.next;
    n.thread_root = it->second.root;
    threads_.erase(it);
  }
  return n;
}

thread_changes find_thread_changes(sqlite3* db, int64_t first_new) {
  thread_changes changes;
  // By date: an older mail has a new neighbour exactly when a new mail is
  // next to it in the order of all mails.
  {
    sqlite_stmt prev, next;
    prepare_or_die(prev, db, prev_by_date_sql);
    prepare_or_die(next, db, next_by_date_sql);
    for (const int64_t idx : numbers(db, new_mails_sql, first_new)) {
      for (sqlite_stmt* stmt : {&prev, &next}) {
        stmt->bind_int64(1, idx);
        if (stmt->step() == SQLITE_ROW && stmt->column_int64(0) < first_new)
          changes.moved.push_back(stmt->column_int64(0));
        stmt->reset();
      }
    }
  }

  // In threads: the thread of older mails before this run is the thread of
  // today with the new mails taken out, which also cuts off the threads
  // that a new mail took in (an older mail whose parent is new was a root).
  // Label each older mail with that former root: its former order is the
  // mails of its label, in today's order. It moved when its label is not
  // today's root or a mail next to it has another label.
  changes.roots = numbers(db, new_roots_sql, first_new);
  sort_unique(changes.roots);
  constexpr int64_t is_new = 0;
  std::vector<int64_t> label;
  thread_reader reader(db);
  for (const int64_t root : changes.roots) {
    const std::vector<thread_mail> mails = reader.read(root);
    const std::vector<thread_place> places = order_thread(mails, root);
    label.assign(places.size(), is_new);
    for (size_t i = 0; i < places.size(); ++i) {
      const int64_t idx = mails[places[i].mail].idx;
      if (idx >= first_new) continue;
      const bool parent_old =
          places[i].parent != static_cast<size_t>(-1) && label[places[i].parent] != is_new;
      label[i] = parent_old ? label[places[i].parent] : idx;
      if (label[i] == idx && idx != root) changes.merged_roots.push_back(idx);
    }
    for (size_t i = 0; i < places.size(); ++i) {
      if (label[i] == is_new) continue;
      if (label[i] != root || (i > 0 && label[i - 1] != label[i]) ||
          (i + 1 < places.size() && label[i + 1] != label[i]))
        changes.moved.push_back(mails[places[i].mail].idx);
    }
  }
  sort_unique(changes.merged_roots);
  sort_unique(changes.moved);
  return changes;
}
