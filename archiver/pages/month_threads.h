#pragma once
// The threads of one month, whole: every mail of the month listed under the
// root of its thread, wherever that root lies.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/run_context.h"
#include "base/sqlite.h"
#include "pages/month_mails.h"
#include "pages/month_pages.h"
#include "pages/thread_order.h"
#include "template/template.h"

/// Makes the "threads" array of month indexes, one month after another, a
/// row at a time (a row_source: see template/template.h). Each thread is
/// ordered once and kept for the builder's life, so a thread that spans
/// many months costs one pass over it. Borrows `db`, which must outlive it.
/// Ends the run with "invalid sql (<name>): %s" when a statement cannot be
/// prepared, "invalid sql: %s" when one fails. Not copyable.
class month_threads_builder final : public row_source {
 public:
  /// With run.thread_pages, thread pages are written, so each thread names
  /// its page.
  month_threads_builder(sqlite3* db, const run_switches& run);
  month_threads_builder(const month_threads_builder&) = delete;
  month_threads_builder& operator=(const month_threads_builder&) = delete;

  /// Begins the threads of the month whose stored dates match the GLOB
  /// `pattern` (2023-05*), spam left out, ordered by their first mail in
  /// the month. `month` holds that month's mails as read for its pages (or
  /// those of one of its pages: the threads are then those of its mails)
  /// and must stay as it is while rows are made; mails of other months or
  /// pages (roots and parents) are read from the database. `pages`, given
  /// for a month cut into pages, says on which page a root of the month
  /// that is not on this one lies.
  void start_month(const std::string& pattern, const month_mails& month,
                   month_pages* pages = nullptr);

  /// The threads of the month begun last.
  size_t size() const override { return roots_.size(); }
  /// Thread `i` is an object: "root" (the thread's root wherever it lies:
  /// "id", "folder", "subject", "name", "date", "month" (its label, May
  /// 2023), "here", whether it is a mail of this month, and on a month cut
  /// into pages "part", the page (from 1) that lists it when that is
  /// another page of this month), "thread_page"
  /// (with thread pages), "count_month" (its mails here, the root included
  /// when it is here), "count_all" (every mail of the thread) and "mails"
  /// (its other mails of this month in thread order: "id", "folder",
  /// "subject", "subject_changed" (whether its topic differs from its
  /// parent's, see subject_topic), "name", "date" and "level": 1 more than
  /// the nearest of its ancestors listed, the root at 0). "mails" is a
  /// nested key: a thread's mails are made a row at a time as well.
  void row(size_t i, data_tree& out) override;
  std::span<const std::string_view> nested_keys() const override;
  std::unique_ptr<row_source> nested(size_t i, std::string_view key) override;

 private:
  class thread_mails;
  struct ordered {
    std::vector<int64_t> idx;    // thread order
    std::vector<size_t> parent;  // place of the parent; npos for the root
    uint64_t month = 0;          // the last call of threads() that used it
  };
  /// What a thread's list shows of one mail.
  struct shown_mail {
    std::string subject;  // "No subject" for none
    std::string name;
    int64_t seconds = 0;
  };
  const ordered& order(int64_t root);
  /// Fills `out` with mail `idx`, from `month` when it is one of its mails,
  /// else from the database; false when it has no row.
  bool shown(int64_t idx, const month_mails& month, shown_mail& out);

  sqlite3* const db_;
  const bool thread_pages_;
  thread_reader reader_;
  sqlite_stmt members_;
  sqlite_stmt row_;
  // The orders of the threads of this month and the one before, by root:
  // a thread that spans months is ordered once for them, and the cache
  // holds two months' threads, not all of the list's.
  std::unordered_map<int64_t, ordered> orders_;
  uint64_t month_ = 0;  // calls of start_month() so far
  // The month begun last: its threads' roots (those whose root has a row)
  // and each one's mails in the month.
  const month_mails* mails_ = nullptr;
  std::string pattern_;
  month_pages* pages_ = nullptr;
  std::vector<int64_t> roots_;
  // (root, mail number) of each mail of the month, sorted: a thread's mails
  // here are one run of it, at a few bytes a mail.
  std::vector<std::pair<int64_t, int64_t>> here_;
  /// The numbers of root's mails here, ascending.
  std::span<const std::pair<int64_t, int64_t>> here(int64_t root) const;
};
