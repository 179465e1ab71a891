#include "pages/thread_cache.h"

#include <err.h>

#include <algorithm>

#include "base/stored_time.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"

size_t ordered_thread::place(int64_t idx) const {
  const auto it =
      std::lower_bound(places.begin(), places.end(), std::pair<int64_t, size_t>(idx, 0));
  return it != places.end() && it->first == idx ? it->second : static_cast<size_t>(-1);
}

size_t ordered_thread::bytes() const {
  return sizeof(ordered_thread) + entries.capacity() * sizeof(thread_entry) + text.capacity() +
         places.capacity() * sizeof(places[0]);
}

thread_cache::thread_cache(sqlite3* db, bool rows) : db_(db), rows_(rows), reader_(db) {
  if (rows_) prepare_or_die(row_, db, thread_page_row_sql);
}

std::shared_ptr<const ordered_thread> thread_cache::thread(int64_t root) {
  if (const auto at = kept_at_.find(root); at != kept_at_.end()) {
    kept_.splice(kept_.begin(), kept_, at->second);
    return kept_.front().second;
  }
  std::shared_ptr<const ordered_thread> t = read(root);
  kept_bytes_ += t->bytes();
  kept_.emplace_front(root, t);
  kept_at_.emplace(root, kept_.begin());
  while (kept_.size() > 1 && kept_bytes_ > max_bytes) {
    kept_bytes_ -= kept_.back().second->bytes();
    kept_at_.erase(kept_.back().first);
    kept_.pop_back();
  }
  return t;
}

void thread_cache::forget(int64_t root) {
  const auto at = kept_at_.find(root);
  if (at == kept_at_.end()) return;
  kept_bytes_ -= at->second->second->bytes();
  kept_.erase(at->second);
  kept_at_.erase(at);
}

std::shared_ptr<const ordered_thread> thread_cache::read(int64_t root) {
  const std::vector<ordered_mail> order = reader_.order(root);
  auto t = std::make_shared<ordered_thread>();
  const size_t n = order.size();
  t->entries.resize(n);
  t->places.reserve(n);
  auto add = [&t](std::string_view s) {
    const text_span span{static_cast<uint32_t>(t->text.size()), static_cast<uint32_t>(s.size())};
    t->text.append(s);
    return span;
  };
  std::vector<bool> under(n);  // hangs below a placeholder
  std::string_view group;      // the placeholder of the last mail without a parent
  for (size_t i = 0; i < n; ++i) {
    const ordered_mail& m = order[i];
    thread_entry& e = t->entries[i];
    e.idx = m.idx;
    e.seconds = m.date;
    e.level = m.level;
    e.parent = m.parent;
    const bool top = m.parent == static_cast<size_t>(-1);
    under[i] = top ? !m.missing.empty() : under[m.parent];
    e.depth = m.level + (under[i] ? 1 : 0);
    if (top) {
      if (!m.missing.empty() && m.missing != group) e.begins = add(m.missing);
      group = m.missing;
    }
    t->places.emplace_back(m.idx, i);
  }
  std::sort(t->places.begin(), t->places.end());
  if (rows_) {
    for (thread_entry& e : t->entries) {
      row_.bind_int64(1, e.idx);
      const int rc = row_.step();
      if (rc == SQLITE_ROW) {
        e.has_row = true;
        if (const std::optional<std::string_view> name = row_.column_text(0)) {
          e.has_name = true;
          e.name = add(*name);
        }
        e.email = add(row_.column_text_or_empty(1));
        if (const std::optional<std::string_view> msgid = row_.column_text(2)) {
          e.has_msgid = true;
          e.msgid = add(*msgid);
        }
        e.subject = add(row_.column_text_or_empty(3));
        e.seconds = row_.column_int64(4);
        e.spam = row_.column_int64(6) != 0;
        e.deleted = row_.column_text_or_empty(1) == "deleted";
        e.date = add(format_stored_time(e.seconds, "%a, %d %b %Y %H:%M:%S UTC"));
        e.folder = add(month_folder(e.seconds));
        e.stem = add(page_stem(e.idx));
      }
      row_.reset();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db_));
    }
    // Whether a subject changes: the text is whole now, so views hold.
    std::vector<std::string_view> topics(n);
    for (size_t i = 0; i < n; ++i) {
      thread_entry& e = t->entries[i];
      topics[i] = subject_topic(t->view(e.subject));
      e.subject_changed = e.parent == static_cast<size_t>(-1) || topics[e.parent] != topics[i];
    }
  }
  t->text.shrink_to_fit();
  return t;
}
