#include "page_pass.h"

#include <err.h>

#include "base/sqlite.h"
#include "pages/mail_page.h"
#include "pages/page_sql.h"
#include "pages/read_transaction.h"

void write_changed_pages(sqlite3* db, int archive_fd, const list_context& list, int64_t last_stored,
                         uint64_t mail_count, bool pages_only) {
  // The pass only reads: one transaction spares a lock per query, and one
  // writer serves every page, so its statements are prepared once.
  read_transaction snapshot(db);
  mail_page_writer pages(list, db, archive_fd);
  if (pages_only) {
    for (uint64_t n = 1; n <= mail_count && n != 0; ++n) pages.write(n, true);
    return;
  }
  const uint64_t first_new = static_cast<uint64_t>(last_stored) + 1;
  for (uint64_t n = first_new; n <= mail_count && n != 0; ++n) pages.write(n, false);
  if (last_stored == 0) return;

  // Older mails answered by new ones list their new replies.
  sqlite_stmt answered;
  if (!answered.prepare(db, answered_mails_sql)) errx(1, "Invalid sql: %s", sqlite3_errmsg(db));
  answered.bind_int64(1, static_cast<int64_t>(first_new));
  while (answered.step() == SQLITE_ROW)
    pages.write(static_cast<uint64_t>(answered.column_int64(0)), true);
}
