// The import of the mails that arrived since the last run: one row per mail,
// all in one transaction (a savepoint within the run's transaction).

#include "import/import.h"

#include <err.h>
#include <errno.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/keyed_workers.h"
#include "base/mapped_file.h"
#include "import/mail_heads.h"
#include "mailparse/mailparse.h"
#include "store/store.h"

namespace {

// The files whose heads are read ahead of the import (when a processor is
// spare): a few hundred kilobytes of heads.
constexpr size_t heads_ahead = 32;

/// What the row of a mail whose author refused archiving, or of a spam,
/// keeps: no sender, and a subject that says why.
void strip_refused(parsed_mail& mail) {
  if (mail.archive) return;
  mail.name.reset();
  mail.email = "deleted";
  mail.subject = mail.spam ? "SPAM" : "deleted (X-No-Archive)";
}

/// Stores the mails of one run, with statements prepared once for all of
/// them. Borrows its arguments, which must outlive it.
class mail_importer {
 public:
  mail_importer(sqlite3* db, int archive_fd, const list_context& list, const run_switches& run)
      : db_(db),
        archive_fd_(archive_fd),
        list_(list),
        run_(run),
        ids_(db, archive_fd),
        rows_(db, list.list_address.value_or("")) {}

  /// Stores the mail of `h`, or warns and skips it when its file cannot be
  /// read or holds no header block, or is a copy of a stored mail. Returns
  /// false when no file has the number.
  bool import(mail_head& h);

  /// The mails stored so far.
  int64_t stored() const { return stored_; }

 private:
  sqlite3* db_;
  int archive_fd_;
  const list_context& list_;
  const run_switches& run_;
  reused_ids ids_;
  mail_rows rows_;
  std::optional<shown_sender_rows> senders_;  // made for the first mail stored
  std::optional<reference_chain_rows> chains_;  // likewise
  int64_t stored_ = 0;
};

bool mail_importer::import(mail_head& h) {
  const int64_t n = h.number;
  const file_map& map = h.file;
  mail_head_reader& reader = h.head;
  errno = map.error;
  switch (map.failed) {
    case file_map::none:
      break;
    case file_map::open_failed:
      if (map.error == ENOENT) return false;
      if (run_.verbose) warn("Unable to open archive %" PRId64 " skipping", n);
      return true;
    case file_map::stat_failed:
      warn("fstat failed for mail (%" PRId64 ")", n);
      return true;
    case file_map::map_failed:
      warn("mmap failed for mail (%" PRId64 ")", n);
      return true;
  }
  const std::optional<header_bounds>& bounds = reader.bounds();
  if (!bounds) {
    warnx("invalid mail (%" PRId64 ")", n);
    return true;
  }
  parsed_mail mail;
  char stray[64];
  std::snprintf(stray, sizeof stray, "Malformed header for mail (%" PRId64 ")", n);
  read_header_block(reader.text(), bounds->header_end, mail_header_table, mail, stray);

  const id_verdict verdict = ids_.check(n, mail, [&reader] { return reader.read_body(); });
  ids_.record(n, verdict);
  if (verdict.repeats != 0) {
    warnx("mail (%" PRId64 ") is mail (%" PRId64 ") delivered again: archived once", n,
          verdict.repeats);
    return true;
  }
  if (verdict.first != 0) {
    warnx("mail (%" PRId64 ") reuses the Message-ID of mail (%" PRId64 "): stored as %s", n,
          verdict.first, verdict.stored_id.c_str());
    mail.msgid = verdict.stored_id;
  }
  // A mail that gives no date is filed at the time its file was last
  // modified.
  strip_refused(mail);
  rows_.insert(n, mail, mail_time(mail, static_cast<int64_t>(map.st.st_mtime)));
  // The sender its pages show, from the header block at hand, in the same
  // transaction as its row. The row keeps the address up to a NUL.
  if (!senders_) senders_.emplace(db_, list_.list_address.value_or(""));
  if (mail.email && std::strcmp(mail.email->c_str(), "deleted") == 0)
    senders_->store_none(n);
  else
    senders_->store(n, reader.text(), bounds->header_end, mail);
  // Its chain of ids, which its thread follows (store.h, thread_roots.cc).
  if (!chains_) chains_.emplace(db_);
  chains_->store(n, mail);
  ++stored_;
  return true;
}

/// With -v, reports the numbers `from` to `to` that have no file, once for
/// the whole gap: a list may skip millions of numbers.
void report_missing(const run_switches& run, uint64_t from, uint64_t to) {
  if (!run.verbose || from > to) return;
  errno = ENOENT;
  if (from == to)
    warn("Unable to open archive %" PRIu64 " skipping", from);
  else
    warn("Unable to open archives %" PRIu64 " to %" PRIu64 " skipping", from, to);
}

}  // namespace

void import_new_mails(sqlite3* db, int archive_fd, const list_context& list,
                      const run_switches& run, int64_t first_new, int64_t last,
                      std::atomic<int64_t>* stored) {
  begin_transaction(db, transaction::import);
  {
    mail_importer importer(db, archive_fd, list, run);
    // The numbers tried follow the files present, not the width of the
    // range: "index" may say anything up to INT64_MAX. (The first number
    // of the gap that follows is counted unsigned: it may be INT64_MAX + 1.)
    uint64_t missing_from = static_cast<uint64_t>(first_new);
    mail_heads heads(archive_fd, candidate_mail_numbers(archive_fd, first_new, last), heads_ahead,
                     spare_processors(1) > 0, read_mail_head);
    while (mail_head* h = heads.next()) {
      const int64_t n = h->number;
      if (!importer.import(*h)) continue;
      if (stored != nullptr) stored->store(importer.stored(), std::memory_order_relaxed);
      report_missing(run, missing_from, static_cast<uint64_t>(n) - 1);
      missing_from = static_cast<uint64_t>(n) + 1;
    }
    report_missing(run, missing_from, static_cast<uint64_t>(last));
  }
  count_new_mails(db, first_new);
  commit_transaction(db, transaction::import);
}
