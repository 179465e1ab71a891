/*
 * Keeps recently used threads in memory, each built once from the database into flat arrays and
 * one shared text. thread() answers from a list ordered by last use, with a map from root to list
 * position; on a miss it calls read(), which lays out the order first and then, if asked to, fills
 * in each mail's row. The list, the map and the byte count must change together, as thread() and
 * forget() do.
 */
#include "pages/thread_cache.h"

#include <err.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "pages/page_sql.h"

size_t ordered_thread::place(int64_t idx) const {
  // Works only because read() sorts by_number by idx; the array holds places, so the comparison
  // goes through entries.
  const auto it = std::lower_bound(by_number.begin(), by_number.end(), idx,
                                   [this](uint32_t p, int64_t n) { return entries[p].idx < n; });
  return it != by_number.end() && entries[*it].idx == idx ? *it : static_cast<size_t>(-1);
}

size_t ordered_thread::bytes() const {
  return sizeof(ordered_thread) + entries.capacity() * sizeof(thread_entry) + text.capacity() +
         by_number.capacity() * sizeof(by_number[0]);
}

thread_cache::thread_cache(sqlite3* db, bool rows) : db_(db), rows_(rows), reader_(db) {
  if (rows_) prepare_or_die(row_, db, thread_page_row_sql);
}

std::shared_ptr<const ordered_thread> thread_cache::thread(int64_t root) {
  if (const auto at = kept_at_.find(root); at != kept_at_.end()) {
    // splice moves the list node without copying it, so the iterator stored in kept_at_ stays
    // valid.
    kept_.splice(kept_.begin(), kept_, at->second);
    return kept_.front().second;
  }
  std::shared_ptr<const ordered_thread> t = read(root);
  kept_bytes_ += t->bytes();
  kept_.emplace_front(root, t);
  kept_at_.emplace(root, kept_.begin());
  // The newest thread is at the front and is never dropped here, even if it alone exceeds the
  // limit. A caller still holding a dropped thread keeps it alive through its shared_ptr.
  while (kept_.size() > 1 && kept_bytes_ > max_bytes) {
    kept_bytes_ -= kept_.back().second->bytes();
    // The key is read from the list's last pair, so the map entry has to go before that pair does.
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

// Needs a cache made with rows, as row_ is prepared only then. The id is copied out before the
// reset, which ends the life of the column's text.
std::optional<std::string> thread_cache::message_id(int64_t idx) {
  row_.bind_int64(1, idx);
  const int rc = row_.step();
  std::optional<std::string> id;
  if (rc == SQLITE_ROW)
    if (const std::optional<std::string_view> msgid = row_.column_text(2)) id.emplace(*msgid);
  row_.reset();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db_));
  return id;
}

namespace {

/// Adds strings to a thread's text, those that several mails share once.
class text_adder {
 public:
  // The hash and equality hold a reference to the string, not to its bytes, so stored spans still
  // resolve after the text grows and moves.
  explicit text_adder(std::string& text)
      : text_(text), shared_(0, span_hash{text}, span_equal{text}) {}

  /// `s` at the end of the text.
  text_span add(std::string_view s) {
    const text_span span{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(s.size())};
    text_.append(s);
    return span;
  }
  /// `s` where the text has it already, else at its end.
  text_span shared(std::string_view s) {
    // The set compares spans of the text, so the string has to be appended before it can be looked
    // up. With "AnnBob" in the text, sharing "Ann" appends it at 6, finds the span at 0, cuts the
    // text back to 6 and returns the earlier span.
    const text_span span = add(s);
    const auto [it, added] = shared_.insert(span);
    if (!added) text_.resize(span.at);
    return *it;
  }

 private:
  struct span_hash {
    const std::string& text;
    size_t operator()(text_span s) const {
      return std::hash<std::string_view>()(std::string_view(text).substr(s.at, s.size));
    }
  };
  struct span_equal {
    const std::string& text;
    bool operator()(text_span a, text_span b) const {
      const std::string_view t(text);
      return t.substr(a.at, a.size) == t.substr(b.at, b.size);
    }
  };

  std::string& text_;
  std::unordered_set<text_span, span_hash, span_equal> shared_;
};

}  // namespace

std::shared_ptr<const ordered_thread> thread_cache::read(int64_t root) {
  const std::vector<ordered_mail> order = reader_.order(root);
  auto t = std::make_shared<ordered_thread>();
  const size_t n = order.size();
  t->entries.resize(n);
  t->by_number.resize(n);
  text_adder text(t->text);
  std::vector<bool> under(n);  // hangs below a placeholder
  std::string_view group;      // the placeholder of the last mail without a parent
  for (size_t i = 0; i < n; ++i) {
    const ordered_mail& m = order[i];
    thread_entry& e = t->entries[i];
    e.idx = m.idx;
    e.seconds = m.date;
    e.level = static_cast<int32_t>(m.level);
    const bool top = m.parent == static_cast<size_t>(-1);
    if (!top) e.parent = static_cast<uint32_t>(m.parent);
    // A reply takes over its parent's flag, so a parent must come before its replies in the order.
    // Below a placeholder, a reply of level 2 gets depth 3.
    under[i] = top ? !m.missing.empty() : under[m.parent];
    e.depth = e.level + (under[i] ? 1 : 0);
    if (top) {
      // Only the first of consecutive parentless mails with the same missing id begins the
      // placeholder: for "x", "x", "y" the first and third do.
      if (!m.missing.empty() && m.missing != group) e.begins = text.add(m.missing);
      group = m.missing;
    }
    t->by_number[i] = static_cast<uint32_t>(i);
  }
  // Sorts places, not entries, so the thread order and the parent places stay as they are.
  std::sort(t->by_number.begin(), t->by_number.end(),
            [&t](uint32_t a, uint32_t b) { return t->entries[a].idx < t->entries[b].idx; });
  if (rows_) {
    for (thread_entry& e : t->entries) {
      row_.bind_int64(1, e.idx);
      const int rc = row_.step();
      // A mail without a row keeps has_row false, empty strings and the date from the order.
      if (rc == SQLITE_ROW) {
        e.has_row = true;
        if (const std::optional<std::string_view> name = row_.column_text(0)) {
          e.has_name = true;
          e.name = text.shared(*name);
        }
        e.email = text.shared(row_.column_text_or_empty(1));
        e.subject = text.shared(row_.column_text_or_empty(3));
        e.seconds = row_.column_int64(4);
        e.spam = row_.column_int64(6) != 0;
        e.deleted = row_.column_text_or_empty(1) == "deleted";
      }
      row_.reset();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db_));
    }
    // Whether a subject changes: the text is whole now, so views hold.
    std::vector<std::string_view> topics(n);
    for (size_t i = 0; i < n; ++i) {
      thread_entry& e = t->entries[i];
      topics[i] = subject_topic(t->view(e.subject));
      // Looks back at the parent's topic, which is already filled in because parents come first.
      e.subject_changed = !e.has_parent() || topics[e.parent] != topics[i];
    }
  }
  // May move the bytes, so it waits until the topic views are no longer used; spans are offsets
  // and stay right.
  t->text.shrink_to_fit();
  return t;
}
