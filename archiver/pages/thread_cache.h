#pragma once
// The threads whose pages a run writes, each read from the database and put
// in thread order once for all of them: the neighbours in its thread that
// each mail page links, the tree under each mail page and the thread's own
// page take it from here.

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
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

/// One mail of a thread at its place in the thread's order: 64 bytes, for
/// a thread of 20,000 mails keeps 20,000 of them. Its date, month folder
/// and page stem are made from `seconds` and `idx` as pages use them, its
/// message id read by thread_cache::message_id for the one page showing it.
struct thread_entry {
  static constexpr uint32_t no_parent = UINT32_MAX;

  int64_t idx = 0;
  int64_t seconds = 0;  ///< its stored date
  int32_t level = 0;    ///< 0 for a mail without a parent, one more per reply generation
  int32_t depth = 0;    ///< the level, one more below a placeholder for a missing mail
  uint32_t parent = no_parent;  ///< the parent's place
  // Its row, when the cache reads rows: as mail_row_sql gives it.
  bool has_row : 1 = false;
  bool has_name : 1 = false;
  bool spam : 1 = false;
  bool deleted : 1 = false;
  bool subject_changed : 1 = false;  ///< first of its group, or its topic is not its parent's
  text_span begins;  ///< the id of the placeholder it begins (no mail holds it); empty for none
  text_span name, email, subject;

  bool has_parent() const { return parent != no_parent; }
};

/// A thread in order. Its strings are spans of `text`, where a name, an
/// address or a subject that several mails share is once.
struct ordered_thread {
  std::vector<thread_entry> entries;
  std::string text;
  std::vector<uint32_t> by_number;  ///< the places, by their mails' numbers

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
  /// The message id of mail `idx` (that its row gives, with `rows`);
  /// nullopt for none.
  std::optional<std::string> message_id(int64_t idx);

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
