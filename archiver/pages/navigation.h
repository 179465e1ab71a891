#pragma once
// A mail's neighbours, as its page links to them: the mails before and after
// it by date across the whole list, the mails before and after it in its
// thread's order, and its thread's root; and which older pages a run's new
// mails give other neighbours.

#include <sqlite3.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/sqlite.h"
#include "pages/thread_cache.h"
#include "pages/thread_order.h"

/// Mail numbers; 0 where there is no such mail.
struct mail_neighbours {
  int64_t prev_by_date = 0;
  int64_t next_by_date = 0;
  int64_t prev_in_thread = 0;
  int64_t next_in_thread = 0;
  int64_t thread_root = 0;  ///< the thread's key (its page); 0 only for a mail without a thread row
  int64_t thread_top = 0;   ///< the first mail of the thread's order
  size_t thread_place = 0;  ///< its place in the thread's order, from 0
};

/// Finds the neighbours of mail after mail. The date order is the stored
/// date, then the number; the thread order is order_thread's. Mails asked
/// for in date order cost one step of a walk along that order each; any
/// other mail costs two searches. The threads come from `threads`, which
/// reads and orders each once while its pages come. The database must not
/// change while the navigator lives. Borrows `db` and `threads`, which must
/// outlive it. Ends the run with "invalid sql (<name>): %s" when a
/// statement cannot be prepared, "Invalid sql: %s" when one fails. Not
/// copyable.
class mail_navigator {
 public:
  mail_navigator(sqlite3* db, thread_cache& threads);
  mail_navigator(const mail_navigator&) = delete;
  mail_navigator& operator=(const mail_navigator&) = delete;

  mail_neighbours neighbours(int64_t idx);

  /// The next mail by date of the last neighbours() call as the columns of
  /// mail_by_number_sql; null when it has none. Valid until the next call.
  const sqlite_stmt* next_by_date_row() const { return next_date_ != 0 ? &walk_ : nullptr; }

 private:
  sqlite3* const db_;
  thread_cache& threads_;
  sqlite_stmt prev_date_;
  sqlite_stmt walk_;       // date_walk_sql, on the row of next_date_
  int64_t last_ = 0;       // the mail last asked for
  int64_t next_date_ = 0;  // its next mail by date; 0 for none
  sqlite_stmt root_;
};

/// What the mails numbered `first_new` and above change in the threads.
/// The threads of the older mails before this run are today's threads
/// with the new mails taken out: the older mails joined through ids that
/// older mails hold or name, each such thread keyed by its lowest number
/// and ordered by order_thread as it was then.
struct thread_changes {
  /// The roots of the threads that hold a new mail, ascending: their thread
  /// pages are written again.
  std::vector<int64_t> roots;
  /// For each of `roots`: how many leading places of its order show as
  /// they showed before (the same mail with the same parent, level and
  /// placeholder), the last place it had then left out (that mail's page
  /// of the thread gave the thread's end); 0 for a thread without older
  /// mails. The thread's pages before the one of that place are unchanged.
  std::vector<size_t> unchanged;
  /// Older mails that were roots and whose threads a new mail took into
  /// another, ascending: their thread pages go.
  std::vector<int64_t> merged_roots;
  /// For each of `merged_roots`: the mails its thread had.
  std::vector<int64_t> merged_mails;
  /// Older mails whose neighbours by date or in their thread, or whose
  /// thread (its key or its first mail), differ from what they were before
  /// the new mails came,
  /// ascending: their pages are written again.
  std::vector<int64_t> moved;
};

/// Works out the changes from the database alone (the mails numbered below
/// `first_new` are the ones that were there before), so a run that stopped
/// and is run again finds the same. Ends the run with "invalid sql
/// (<name>): %s" when a statement cannot be prepared, "Invalid sql: %s"
/// when one fails.
thread_changes find_thread_changes(sqlite3* db, int64_t first_new);
