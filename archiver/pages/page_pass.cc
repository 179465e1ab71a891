// Choosing the mail and thread pages to write after the import.

#include <err.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/keyed_workers.h"
#include "base/sqlite.h"
#include "pages/attachments.h"
#include "pages/mail_page.h"
#include "pages/navigation.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/pages.h"
#include "pages/raw_mails.h"
#include "pages/read_transaction.h"
#include "pages/thread_page.h"

namespace {

// Mail numbers read from the database at a time, and raw mails read ahead.
constexpr size_t numbers_per_batch = 4096;
constexpr size_t mails_ahead = 8;

}  // namespace

void write_changed_pages(sqlite3* db, int archive_fd, const list_context& list,
                         const run_switches& run, page_renderer& pages, const page_pass& pass,
                         search_index& search) {
  const int64_t last_published = pass.last_published;
  const bool pages_only = pass.rewrite_all;
  // The pass only reads: one transaction spares a lock per query, and one
  // writer serves every page, so its statements are prepared once.
  read_transaction snapshot(db);
  // Each thread is read and ordered once for its mail pages and its page.
  thread_cache ordered(db, run.thread_pages);
  // Which page of its month lists a mail, for the mail pages and the thread
  // pages alike: each month's numbers are read once for both.
  month_pages months(db, run.month_page_mails);
  mail_page_writer writer(list, run, db, ordered, months, archive_fd, pages,
                          pages_only ? page_scope::all : page_scope::changed, &search);
  std::optional<thread_page_writer> threads;
  if (run.thread_pages) threads.emplace(list, ordered, archive_fd, pages, months);
  // The numbers come from the rows, not from counting up to the last number:
  // "index" may say a number far above the last mail.
  sqlite_stmt stored;
  prepare_or_die(stored, db, stored_numbers_sql);
  // Above INT64_MAX, the highest number there is, no mail is due.
  if (!pages_only && last_published == INT64_MAX) return;
  stored.bind_int64(1, pages_only ? 1 : last_published + 1);
  stored.bind_int64(2, pass.last_number);
  // The thread pages show the texts that the mail pages decoded: they are
  // kept for them (up to shown_texts::max_bytes). When every thread page is
  // due, each is written right after the page of its last mail, while the
  // texts of its mails are still at hand; else the threads that the new
  // mails joined are written after all the mail pages.
  const bool all_threads = pages_only || last_published == 0;
  shown_texts texts;
  std::vector<thread_end> ends;
  if (threads) {
    writer.keep_texts(&texts);
    threads->use_texts(&texts);
    if (all_threads) ends = all_thread_ends(db);
  }
  size_t next_end = 0;
  // The raw mails are read on a thread ahead of their pages, a batch of
  // numbers at a time (a list of every number would grow with the list).
  const bool threaded = spare_processors(1) > 0;
  std::vector<int64_t> batch;
  for (bool more = true; more;) {
    batch.clear();
    while (batch.size() < numbers_per_batch && (more = stored.step() == SQLITE_ROW))
      batch.push_back(stored.column_int64(0));
    raw_mails raws(archive_fd, std::move(batch), mails_ahead, threaded, read_raw_mail);
    while (raw_mail* raw = raws.next()) {
      const int64_t n = raw->number;
      const page_copies copies = pages_only         ? page_copies::none
                                 : pass.mbox.due(n) ? page_copies::copy_and_mbox
                                                    : page_copies::copy;
      writer.write(n, copies, raw);
      // A huge mail's mapping goes as soon as its page is done: the thread
      // page that may follow maps it again, and two mappings of it would
      // both count.
      if (raw->file.contents.view().size() > handed_over_at_most) raw->file = file_map();
      for (; next_end < ends.size() && ends[next_end].last <= n; ++next_end)
        threads->write(ends[next_end].root);
    }
  }
  if (all_threads) {
    if (threads) {
      for (; next_end < ends.size(); ++next_end) threads->write(ends[next_end].root);
      threads->remove_others(std::move(ends));
    }
    return;
  }

  // Older mails answered by new ones list their new replies; older replies
  // to new mails (stored before what they answer) link to their parent.
  std::vector<int64_t> written;
  sqlite_stmt answered;
  prepare_or_die(answered, db, answered_mails_sql, "Invalid sql: %s");
  answered.bind_int64(1, last_published + 1);
  while (answered.step() == SQLITE_ROW) {
    const int64_t idx = answered.column_int64(0);
    writer.write(idx, page_copies::none);
    written.push_back(idx);
  }
  std::sort(written.begin(), written.end());

  // Older mails that have new neighbours link to them; the threads that new
  // mails joined are written again, and those they took in go.
  const thread_changes changes = find_thread_changes(db, last_published + 1);
  std::vector<int64_t> due = changes.moved;
  if (threads) {
    // With thread pages every mail page shows its thread's tree: the older
    // pages of every thread that new mails joined are written again.
    for (const int64_t root : changes.roots)
      for (const thread_entry& m : ordered.thread(root)->entries)
        if (m.idx <= last_published) due.push_back(m.idx);
    std::sort(due.begin(), due.end());
    due.erase(std::unique(due.begin(), due.end()), due.end());
  }
  for (const int64_t idx : due)
    if (!std::binary_search(written.begin(), written.end(), idx))
      writer.write(idx, page_copies::none);
  if (threads) {
    for (size_t i = 0; i < changes.merged_roots.size(); ++i)
      threads->remove(changes.merged_roots[i], changes.merged_mails[i]);
    for (size_t i = 0; i < changes.roots.size(); ++i)
      threads->write(changes.roots[i], changes.unchanged[i] / thread_page_mails);
  }
}

bool mbox_entries::due(int64_t n) const {
  if (n > last_stored) return true;
  return std::any_of(owed.begin(), owed.end(),
                     [n](const mail_range& r) { return r.first <= n && n <= r.last; });
}
