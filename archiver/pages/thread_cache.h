#pragma once
// The threads whose pages a run writes, each read from the database and put
// in thread order once for all of them: the neighbours in its thread that
// each mail page links, the tree under each mail page and the thread's own
// page take it from here.

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "pages/thread_order.h"

/// Where a string of an ordered_thread lies in its text.
struct text_span {
  uint32_t at = 0;
  uint32_t size = 0;
};

/// One mail of a thread at its place in the thread's order.
struct thread_entry {
  int64_t idx = 0;
  int64_t seconds = 0;  ///< its stored date
  int64_t level = 0;    ///< 0 for a mail without a parent, one more per reply generation
  int64_t depth = 0;    ///< the level, one more below a placeholder for a missing mail
  size_t parent = static_cast<size_t>(-1);  ///< the parent's place; npos for none
  text_span begins;  ///< the id of the placeholder it begins (no mail holds it); empty for none
  // Its row, when the cache reads rows: as mail_row_sql gives it.
  bool has_row = false;
  bool has_name = false;
  bool has_msgid = false;
  bool spam = false;
  bool deleted = false;
  bool subject_changed = false;  ///< first of its group, or its topic is not its parent's
  text_span name, email, subject, msgid;
  text_span date;    ///< "%a, %d %b %Y %H:%M:%S UTC"
  text_span folder;  ///< its month folder (month_folder)
  text_span stem;    ///< its page's stem (page_stem)
};

/// A thread in order. Its strings are spans of `text`.
struct ordered_thread {
  std::vector<thread_entry> entries;
  std::string text;
  std::vector<std::pair<int64_t, size_t>> places;  ///< (mail number, place), by number

  std::string_view view(text_span s) const { return std::string_view(text).substr(s.at, s.size); }
  /// The place of mail `idx`; npos when the thread does not hold it.
  size_t place(int64_t idx) const;
  /// The bytes it holds, about.
  size_t bytes() const;
};

/// Reads each thread once and keeps it while pages are likely to need it:
/// the threads used last, at most max_bytes of them (the one used last is
/// kept whatever its size). With `rows`, each entry also gets its row.
/// Borrows `db`, which must outlive it and not change while it lives. Ends
/// the run with "invalid sql (<name>): %s" when a statement cannot be
/// prepared, "invalid sql: %s" or "Invalid sql: %s" when one fails. Not
/// copyable.
class thread_cache {
 public:
  thread_cache(sqlite3* db, bool rows);
  thread_cache(const thread_cache&) = delete;
  thread_cache& operator=(const thread_cache&) = delete;

  /// The thread keyed `root` (no entry for a number that keys none).
  std::shared_ptr<const ordered_thread> thread(int64_t root);
  /// Lets go of the thread keyed `root`: no page to come needs it.
  void forget(int64_t root);

  static constexpr size_t max_bytes = size_t{8} << 20;

 private:
  using kept_list = std::list<std::pair<int64_t, std::shared_ptr<const ordered_thread>>>;
  std::shared_ptr<const ordered_thread> read(int64_t root);

  sqlite3* const db_;
  const bool rows_;
  thread_reader reader_;
  sqlite_stmt row_;
  kept_list kept_;  // the latest first
  std::unordered_map<int64_t, kept_list::iterator> kept_at_;
  size_t kept_bytes_ = 0;
};
