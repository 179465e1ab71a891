#include "pages/navigation.h"

#include <err.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "mailparse/mailparse.h"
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

/// Where a mail sits in its thread, as its page shows it.
struct thread_spot {
  int64_t root = 0, top = 0, prev = 0, next = 0;
  bool operator==(const thread_spot&) const = default;
};

/// Adds the spot of every mail of `order` (the thread keyed `root`) to
/// `out`.
void spots(const std::vector<ordered_mail>& order, int64_t root,
           std::unordered_map<int64_t, thread_spot>& out) {
  if (order.empty()) return;
  const int64_t top = order[0].idx;
  for (size_t i = 0; i < order.size(); ++i)
    out[order[i].idx] = {root, top, i > 0 ? order[i - 1].idx : 0,
                         i + 1 < order.size() ? order[i + 1].idx : 0};
}

/// What a thread page shows of each place of `order` that the order
/// decides: the mail, its parent's mail, its level and the placeholder it
/// begins (when it begins one).
struct shown_place {
  int64_t idx = 0, parent = 0, level = 0;
  bool under = false;  // below a placeholder
  std::string_view begins;
  bool operator==(const shown_place&) const = default;
};

std::vector<shown_place> shown_places(const std::vector<ordered_mail>& order) {
  std::vector<shown_place> out(order.size());
  std::string_view group;
  for (size_t i = 0; i < order.size(); ++i) {
    const ordered_mail& m = order[i];
    shown_place& s = out[i];
    s.idx = m.idx;
    s.level = m.level;
    const bool top = m.parent == static_cast<size_t>(-1);
    if (!top) s.parent = out[m.parent].idx;
    s.under = top ? !m.missing.empty() : out[m.parent].under;
    if (top) {
      if (!m.missing.empty() && m.missing != group) s.begins = m.missing;
      group = m.missing;
    }
  }
  return out;
}

void sort_unique(std::vector<int64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

mail_navigator::mail_navigator(sqlite3* db, thread_cache& threads) : db_(db), threads_(threads) {
  prepare_or_die(prev_date_, db, prev_by_date_sql);
  prepare_or_die(walk_, db, date_walk_sql);
  prepare_or_die(root_, db, thread_root_sql);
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

  root_.bind_int64(1, idx);
  const int found = root_.step();
  if (found != SQLITE_ROW && found != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db_));
  const int64_t root = found == SQLITE_ROW ? root_.column_int64(0) : 0;
  root_.reset();
  if (root == 0) return n;
  const std::shared_ptr<const ordered_thread> thread = threads_.thread(root);
  const size_t at = thread->place(idx);
  if (at == static_cast<size_t>(-1)) return n;
  const std::vector<thread_entry>& entries = thread->entries;
  n.prev_in_thread = at > 0 ? entries[at - 1].idx : 0;
  n.next_in_thread = at + 1 < entries.size() ? entries[at + 1].idx : 0;
  n.thread_root = root;
  n.thread_top = entries[0].idx;
  n.thread_place = at;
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

  // In threads: each older mail's thread, first mail and neighbours in
  // its order before the new mails came, against today's.
  changes.roots = numbers(db, new_roots_sql, first_new);
  sort_unique(changes.roots);
  thread_reader reader(db);
  std::vector<std::pair<int64_t, int64_t>> merged;  // (root, mails)
  changes.unchanged.assign(changes.roots.size(), 0);
  for (size_t r = 0; r < changes.roots.size(); ++r) {
    const int64_t root = changes.roots[r];
    const std::vector<ordered_mail> now = reader.order(root);
    if (now.empty()) continue;
    std::unordered_map<int64_t, thread_spot> today;
    spots(now, root, today);

    // The older mails joined through their ids, as the threads were: one
    // chain at a time, each id kept once.
    std::unordered_map<int64_t, size_t> slot;  // older mail -> its index
    std::vector<size_t> group;
    auto find = [&group](size_t g) {
      while (group[g] != g) g = group[g] = group[group[g]];
      return g;
    };
    std::unordered_map<std::string, size_t> holder;  // an id's first older mail
    reader.chains(root, [&](int64_t idx, std::optional<std::string_view> msgid,
                            const std::vector<std::string_view>& chain) {
      if (idx >= first_new) return;
      const size_t o = group.size();
      slot.emplace(idx, o);
      group.push_back(o);
      const auto join = [&](std::string_view id) {
        auto [it, fresh] = holder.try_emplace(std::string(id), o);
        if (!fresh) group[find(o)] = find(it->second);
      };
      for (const std::string_view id : chain) join(id);
      if (msgid) join(*msgid);
    });
    std::unordered_map<size_t, int64_t> keys;  // group -> its lowest number
    for (const auto& [idx, o] : slot) {
      auto [it, fresh] = keys.try_emplace(find(o), idx);
      if (!fresh) it->second = std::min(it->second, idx);
    }
    std::unordered_map<int64_t, thread_spot> before;
    for (const auto& [g, key] : keys) {
      const std::vector<ordered_mail> was = reader.order(root, [&](int64_t idx) {
        const auto it = slot.find(idx);
        return it != slot.end() && find(it->second) == g;
      });
      if (key != root) {
        merged.emplace_back(key, static_cast<int64_t>(was.size()));
      } else {
        const std::vector<shown_place> then = shown_places(was), shown = shown_places(now);
        size_t same = 0;
        while (same + 1 < then.size() && same < shown.size() && then[same] == shown[same]) ++same;
        changes.unchanged[r] = same;
      }
      spots(was, key, before);
    }
    for (const auto& [idx, was] : before)
      if (today[idx] != was) changes.moved.push_back(idx);
  }
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  for (const auto& [key, count] : merged) {
    changes.merged_roots.push_back(key);
    changes.merged_mails.push_back(count);
  }
  sort_unique(changes.moved);
  return changes;
}
