#pragma once
// Where a month's mails are listed when the theme cuts its months into
// pages: by the order in which the mails arrived.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "pages/page_names.h"

/// The pages of a month cut into pages of `page_mails` mails. The month's
/// mails (spam left out) go in the order of their numbers, the order they
/// arrived in: page 0 holds the first page_mails, page 1 the next, the last
/// one the rest; each view of a page sorts its own mails. A mail of a new
/// run has a number above every stored one, so it joins the month's last
/// page (or opens a new one) and no boundary ever moves: the pages follow
/// from the database alone, whatever the history of runs. A month of at
/// most page_mails mails, and every month when page_mails is 0, is one
/// page, the month's pages of old. Borrows `db`, which must outlive it.
/// Ends the run with "invalid sql (<name>): %s" when a statement fails.
/// Not copyable.
class month_pages {
 public:
  month_pages(sqlite3* db, size_t page_mails);
  month_pages(const month_pages&) = delete;
  month_pages& operator=(const month_pages&) = delete;

  size_t page_mails() const { return page_mails_; }

  /// The numbers of the mails of the month whose stored dates match the
  /// GLOB `pattern` (2023-05*), spam left out, ascending; valid until the
  /// next call. The last few months read are kept: a run's pages go
  /// month by month, and a thread page may name an older one.
  const std::vector<int64_t>& numbers(const std::string& pattern);

  /// The number of pages of a month of `mails` mails: 1 for none.
  size_t count(size_t mails) const;
  /// The page (from 0) of the mail at `place` in its month's numbers.
  size_t page_of_place(size_t place) const { return page_mails_ == 0 ? 0 : place / page_mails_; }
  /// The place of mail `idx` among a month's `numbers` (as numbers()
  /// gives them): how many of them are below it.
  static size_t place_of(const std::vector<int64_t>& numbers, int64_t idx);
  /// The page (from 0) of the month `pattern` that lists mail `idx`;
  /// nullopt when the month's pages do not list it (a spam mail, a mail
  /// of another month).
  std::optional<size_t> listed_page(const std::string& pattern, int64_t idx);

  /// The page (from 0) of its month that lists mail `idx` (for a spam
  /// mail, the page it would be on); 0 without paging. `pattern`, when
  /// given, is the mail's month, as numbers() takes it.
  size_t page_of(int64_t idx);
  size_t page_of(int64_t idx, const std::string& pattern);

 private:
  sqlite3* const db_;
  const size_t page_mails_;
  sqlite_stmt pattern_;
  sqlite_stmt numbers_;
  struct numbers_of {
    std::string pattern;
    std::vector<int64_t> numbers;
  };
  std::list<numbers_of> kept_;  // the months read last, the latest first
};
