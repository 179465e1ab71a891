#pragma once
// A thread as a tree under each of its mail pages: every mail with its
// level, sender, date and (where it changes) subject, the mails that are
// not in the archive as placeholders, the page's own mail marked.

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/sqlite.h"
#include "pages/thread_order.h"
#include "template/template.h"

/// The mail pages show at most this many entries of a thread: a window
/// around the page's own mail, the whole thread on its thread page.
inline constexpr size_t thread_tree_window = 200;

/// Makes the "thread" key of mail pages. Each thread is read and ordered
/// once while its pages come and kept, with a bound on the mails kept over
/// all threads, so that interleaved threads cost one pass each. Borrows
/// `db`, which must outlive it and not change while it lives. Ends the run
/// with "Invalid sql: %s" when a statement fails. Not copyable.
class thread_tree_maker {
 public:
  explicit thread_tree_maker(sqlite3* db);
  thread_tree_maker(const thread_tree_maker&) = delete;
  thread_tree_maker& operator=(const thread_tree_maker&) = delete;

  /// The tree of the thread keyed `root` around mail `idx`, in thread
  /// order: an array of objects, a mail's "level" (its depth, a
  /// placeholder counted), "id", "folder", "name", "date", "subject" (only
  /// where its topic differs from its parent's, see subject_topic) and
  /// "current" (true for `idx` alone); a placeholder's "level" and
  /// "missing" (the id no archived mail holds). At most
  /// thread_tree_window entries: a thread above that shows a window with
  /// `idx` in it. `count` gets the thread's mails, `cut` whether the
  /// window leaves some out.
  data_tree tree(int64_t root, int64_t idx, int64_t& count, bool& cut);

 private:
  struct entry {
    int64_t idx = 0;  // 0 for a placeholder
    int64_t level = 0;
    std::string missing;
    std::string name, subject;  // subject empty where it does not change
    int64_t seconds = 0;
  };
  struct thread {
    std::vector<entry> entries;
    std::unordered_map<int64_t, size_t> at;  // mail number -> entry
    int64_t mails = 0;
  };
  const thread& read(int64_t root);

  sqlite3* const db_;
  thread_reader reader_;
  sqlite_stmt row_;
  std::list<std::pair<int64_t, thread>> kept_;  // the latest first
  size_t kept_entries_ = 0;
};
