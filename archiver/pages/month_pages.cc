/*
 * Finds the page of a month that lists a mail by counting the month's mail numbers below it and
 * dividing by the page size. The numbers come from a small cache that numbers() fills and keeps in
 * order of last use. With a page size of 0 no statement is prepared, and page_of() returns before
 * it would need one.
 */
#include "pages/month_pages.h"

#include <err.h>

#include <algorithm>

#include "pages/page_sql.h"

month_pages::month_pages(sqlite3* db, size_t page_mails) : db_(db), page_mails_(page_mails) {
  if (page_mails_ == 0) return;  // every month is one page: nothing to read
  prepare_or_die(pattern_, db, mail_month_sql);
  prepare_or_die(numbers_, db, month_numbers_sql);
}

const std::vector<int64_t>& month_pages::numbers(const std::string& pattern) {
  constexpr size_t months_kept = 4;
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->pattern != pattern) continue;
    // Splicing moves the node itself, so `it` stays valid for the return.
    kept_.splice(kept_.begin(), kept_, it);
    return it->numbers;
  }
  // A fifth month pushes out the one unused the longest, along with any reference to its numbers.
  if (kept_.size() == months_kept) kept_.pop_back();
  numbers_of& month = kept_.emplace_front(numbers_of{pattern, {}});
  numbers_.bind_text(1, pattern);
  int rc;
  while ((rc = numbers_.step()) == SQLITE_ROW) month.numbers.push_back(numbers_.column_int64(0));
  numbers_.reset();
  if (rc != SQLITE_DONE)
    errx(1, "invalid sql (%s): %s", month_numbers_sql.name, sqlite3_errmsg(db_));
  std::sort(month.numbers.begin(), month.numbers.end());
  return month.numbers;
}

size_t month_pages::count(size_t mails) const {
  if (page_mails_ == 0 || mails <= page_mails_) return 1;
  // Rounds up: 101 mails at 50 a page give 150 / 50 = 3 pages.
  return (mails + page_mails_ - 1) / page_mails_;
}

size_t month_pages::page_of(int64_t idx) {
  if (page_mails_ == 0) return 0;
  pattern_.bind_int64(1, idx);
  std::string pattern;
  if (pattern_.step() == SQLITE_ROW) pattern = pattern_.column_text_or_empty(0);
  pattern_.reset();
  return page_of(idx, pattern);
}

size_t month_pages::page_of(int64_t idx, const std::string& pattern) {
  if (page_mails_ == 0) return 0;
  return page_of_place(place_of(numbers(pattern), idx));
}

size_t month_pages::place_of(const std::vector<int64_t>& numbers, int64_t idx) {
  // With numbers 3, 7, 9, mail 9 is at place 2, and so is an unlisted 8.
  return static_cast<size_t>(std::lower_bound(numbers.begin(), numbers.end(), idx) -
                             numbers.begin());
}

std::optional<size_t> month_pages::listed_page(const std::string& pattern, int64_t idx) {
  const std::vector<int64_t>& month = numbers(pattern);
  const size_t at = place_of(month, idx);
  // The end test must come first, as month[at] does not exist there.
  if (at == month.size() || month[at] != idx) return std::nullopt;
  return page_of_place(at);
}
