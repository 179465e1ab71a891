#pragma once
// A thread as a tree under each of its mail pages: every mail with its
// level, sender, date and (where it changes) subject, the mails that are
// not in the archive as placeholders, the page's own mail marked.

#include <sqlite3.h>

#include <cstdint>

#include "pages/thread_cache.h"
#include "template/template.h"

/// The mail pages show at most this many entries of a thread: a window
/// around the page's own mail, the whole thread on its thread page.
inline constexpr size_t thread_tree_window = 200;

/// Makes the "thread" key of mail pages from the threads of `threads`
/// (read with their rows), each read and ordered once while its pages
/// come. Borrows `threads`, which must outlive it. Not copyable.
class thread_tree_maker {
 public:
  explicit thread_tree_maker(thread_cache& threads) : threads_(threads) {}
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
  thread_cache& threads_;
};
