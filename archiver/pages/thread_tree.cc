#include "pages/thread_tree.h"

#include <err.h>

#include <algorithm>

#include "base/stored_time.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/page_tree.h"

namespace {

/// The entries kept over all threads: a few megabytes, and a thread larger
/// than this is still kept alone while its pages come.
constexpr size_t max_kept_entries = 20000;

}  // namespace

thread_tree_maker::thread_tree_maker(sqlite3* db) : db_(db), reader_(db) {
  prepare_or_die(row_, db, mail_by_number_sql, "Invalid sql: %s");
}

const thread_tree_maker::thread& thread_tree_maker::read(int64_t root) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->first != root) continue;
    kept_.splice(kept_.begin(), kept_, it);
    return kept_.front().second;
  }
  const std::vector<thread_mail> mails = reader_.read(root);
  const std::vector<thread_place> places = order_thread(mails);
  thread t;
  t.entries.reserve(places.size() + 1);
  std::vector<bool> under(places.size());
  std::vector<std::string> topics(places.size());
  std::string_view group;
  for (size_t i = 0; i < places.size(); ++i) {
    const thread_place& p = places[i];
    const bool top = p.parent == static_cast<size_t>(-1);
    under[i] = top ? !p.missing.empty() : under[p.parent];
    if (top) {
      if (!p.missing.empty() && p.missing != group) {
        entry placeholder;
        placeholder.missing = std::string(p.missing);
        t.entries.push_back(std::move(placeholder));
      }
      group = p.missing;
    }
    entry e;
    e.idx = mails[p.mail].idx;
    e.level = p.level + (under[i] ? 1 : 0);
    row_.bind_int64(1, e.idx);
    const int rc = row_.step();
    if (rc == SQLITE_ROW) {
      e.name = std::string(row_.column_text(0).value_or(row_.column_text_or_empty(1)));
      const std::string_view subject = row_.column_text_or_empty(2);
      topics[i] = std::string(subject_topic(subject));
      if (top || topics[i] != topics[p.parent]) e.subject = std::string(subject);
      e.seconds = row_.column_int64(4);
    }
    row_.reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db_));
    t.at.emplace(e.idx, t.entries.size());
    t.entries.push_back(std::move(e));
  }
  t.mails = static_cast<int64_t>(places.size());
  kept_entries_ += t.entries.size();
  kept_.emplace_front(root, std::move(t));
  while (kept_.size() > 1 && kept_entries_ > max_kept_entries) {
    kept_entries_ -= kept_.back().second.entries.size();
    kept_.pop_back();
  }
  return kept_.front().second;
}

data_tree thread_tree_maker::tree(int64_t root, int64_t idx, int64_t& count, bool& cut) {
  const thread& t = read(root);
  count = t.mails;
  const auto here = t.at.find(idx);
  const size_t at = here == t.at.end() ? 0 : here->second;
  size_t first = 0, last = t.entries.size();
  if (last > thread_tree_window) {
    first = at > thread_tree_window / 2 ? at - thread_tree_window / 2 : 0;
    first = std::min(first, last - thread_tree_window);
    last = first + thread_tree_window;
  }
  cut = last - first < t.entries.size();
  data_tree out = data_tree::array();
  for (size_t i = first; i < last; ++i) {
    const entry& e = t.entries[i];
    data_tree item = object_with_room(7);
    item["level"] = e.level;
    if (e.idx == 0) {
      item["missing"] = e.missing;
    } else {
      item["id"] = page_stem(e.idx);
      item["folder"] = month_folder(e.seconds);
      item["name"] = e.name;
      item["date"] = format_stored_time(e.seconds, "%a, %d %b %Y %H:%M:%S UTC");
      if (!e.subject.empty()) item["subject"] = e.subject;
      item["current"] = e.idx == idx;
    }
    out.push_back(std::move(item));
  }
  return out;
}
