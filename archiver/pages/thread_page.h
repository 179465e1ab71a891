#pragma once
// The page of one whole thread, threads/NNNNNN.html from "thread.tpl", and
// its mails as an mbox, threads/NNNNNN.mbox (NNNNNN: the root's page stem).

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "base/sqlite.h"
#include "pages/mail_page.h"
#include "pages/month_pages.h"
#include "pages/pages.h"
#include "pages/thread_cache.h"

/// A thread: its root, its highest mail number and its number of mails.
struct thread_end {
  int64_t root = 0;
  int64_t last = 0;
  int64_t mails = 0;
};

/// Writes thread pages one after another, each thread as `threads` read it
/// (with rows) for the mail pages. Reads raw mails below `archive_fd`,
/// renders through `pages` and writes the mboxes below
/// pages.dirs().output_fd; `months` says which page of its month lists the
/// thread's first mail ("index_page"). Borrows `list`, `threads`,
/// `archive_fd`, `pages` and `months`, which must outlive it. Not copyable.
class thread_page_writer {
 public:
  thread_page_writer(const list_context& list, thread_cache& threads, int archive_fd,
                     page_renderer& pages, month_pages& months);
  thread_page_writer(const thread_page_writer&) = delete;
  thread_page_writer& operator=(const thread_page_writer&) = delete;

  /// Writes the page and the mbox of the thread whose root is mail `root`:
  /// every mail in thread order with its level, sender, date, subject,
  /// whether the subject differs from its parent's, and the text its own
  /// page shows; the first mail under a mail that is not in the archive
  /// names that mail's id ("missing"), and "depth" counts such a
  /// placeholder as a level; the mbox holds, in the same order, the mails that have a
  /// plain-text copy (not spam, not refused), mboxrd-quoted. A number that
  /// is no thread's root writes nothing. A thread of more than
  /// thread_page_mails mails is cut into pages of that many in thread order
  /// (threads/NNNNNN.html, NNNNNN-2.html, ...; see thread_page_name): each
  /// has "part", "part_first" and "part_last" (its number and the places
  /// of its first and last mail, from 1) and "prev_part" and "next_part"
  /// (the pages before and after it, when there are), and only the last
  /// has "count"; the pages before `first_part` are left as they are (an
  /// incremental run whose mails change only the pages from there), the
  /// mbox is always written whole. The thread is then let go of
  /// from `threads`: no mail page of the run comes after its thread page.
  /// Ends the run on failure ("failed to create '%s'", "failed to write
  /// '%s'", the renderer's).
  void write(int64_t root, size_t first_part = 0);

  /// Removes the pages and the mbox of the thread whose root was `root`,
  /// of `mails` mails (missing files are no error).
  void remove(int64_t root, int64_t mails);

  /// Removes every page and mbox in threads/ of a thread that is none of
  /// `ends`: when every thread is written again, those left from threads
  /// made otherwise before (a database whose threads were made afresh).
  void remove_others(std::vector<thread_end> ends);

  /// Takes the texts of its mails from `texts` (when not null), where the
  /// mail pages kept them, instead of decoding them again; the same texts
  /// come out either way. Borrows `texts`, which must outlive the writer.
  void use_texts(shown_texts* texts) { texts_ = texts; }

 private:
  class entries;

  const list_context& list_;
  const int archive_fd_;
  page_renderer& pages_;
  thread_cache& threads_;
  month_pages& months_;
  bool made_folder_ = false;
  shown_texts* texts_ = nullptr;
  raw_mail read_;  // raw mails, one after another
};

/// Every thread, by its highest mail number ascending. Ends the run with
/// "invalid sql (<name>): %s" when the query cannot be prepared, "Invalid
/// sql: %s" when it fails.
std::vector<thread_end> all_thread_ends(sqlite3* db);
