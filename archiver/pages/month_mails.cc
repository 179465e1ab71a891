/*
 * Loads one month's rows with a single prepared statement, keeps their texts in an arena and sorts
 * places rather than the mails themselves. read() takes the rows in date order and gives each mail
 * a rank for its date, so the two sorted orders compare ranks instead of date texts. take_part()
 * copies a range of mails out of another object, ranks included, and shares that object's texts.
 * Both leave places_ sorted by number, which find() needs for its binary search.
 */
#include "pages/month_mails.h"

#include <err.h>

#include <algorithm>
#include <numeric>
#include <string_view>

#include "pages/page_sql.h"

namespace {

unsigned char fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

// SQL's NOCASE collation: ASCII letters folded, the bytes compared up to
// the shorter length (or a NUL in `a`), then the lengths; NULL first.
int compare_nocase(const std::optional<std::string_view>& a,
                   const std::optional<std::string_view>& b) {
  // Two NULLs give 0 - 0 and tie; a NULL against a name gives 0 - 1, so it goes first.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  const size_t n = std::min(a->size(), b->size());
  for (size_t i = 0; i < n; ++i) {
    const int x = fold((*a)[i]), y = fold((*b)[i]);
    if ((*a)[i] == '\0' || x != y) {
      if (x != y) return x - y;
      break;  // a NUL in both: the lengths decide
    }
  }
  // "ann" and "Anna" agree over three bytes, so 3 < 4 puts "ann" first.
  return a->size() < b->size() ? -1 : a->size() > b->size() ? 1 : 0;
}

}  // namespace

month_mails::month_mails(sqlite3* db) : db_(db) {
  prepare_or_die(stmt_, db, month_all_sql, "invalid sql: %s");
}

void month_mails::read(const std::string& pattern) {
  mails_.clear();
  places_.clear();
  texts_.clear();
  const auto keep =
      [this](std::optional<std::string_view> text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return texts_.keep(*text);
  };
  stmt_.bind_text(1, pattern);
  std::string last_date;
  int last_type = SQLITE_NULL;
  int rc;
  while ((rc = stmt_.step()) == SQLITE_ROW) {
    month_mail mail;
    mail.subject = texts_.keep(stmt_.column_text_or_empty(0));
    // Mostly the subject itself: its copy serves for both.
    const std::string_view shown = stmt_.column_text_or_empty(1);
    mail.shown_subject = shown == mail.subject ? mail.subject : texts_.keep(shown);
    mail.name = keep(stmt_.column_text(2));
    mail.idx = stmt_.column_int64(3);
    mail.seconds = stmt_.column_int64(4);
    mail.msgid = keep(stmt_.column_text(5));
    mail.reference = keep(stmt_.column_text(6));
    // The rows come in date order, so a date differs from all before it
    // exactly when it differs from the last one.
    const int type = sqlite3_column_type(stmt_.get(), 7);
    const std::string_view date = stmt_.column_text_or_empty(7);
    if (!mails_.empty()) {
      mail.date_rank = mails_.back().date_rank;
      // Dates A, A, B get ranks 0, 0, 1. The type counts as well, so a number and a text that read
      // alike still get different ranks.
      if (type != last_type || date != last_date) ++mail.date_rank;
    }
    last_type = type;
    // This has to be a copy: SQLite may reuse the column's memory at the next step.
    last_date = date;
    places_.emplace_back(mail.idx, mails_.size());
    mails_.push_back(mail);
  }
  stmt_.reset();
  if (rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db_));
  std::sort(places_.begin(), places_.end());
}

// `whole` must be another object, since this one is emptied before the loop reads from it.
void month_mails::take_part(const month_mails& whole, int64_t first, int64_t last) {
  mails_.clear();
  places_.clear();
  texts_.clear();
  for (const month_mail& mail : whole.mails_) {
    if (mail.idx < first || mail.idx > last) continue;
    places_.emplace_back(mail.idx, mails_.size());
    mails_.push_back(mail);
  }
  std::sort(places_.begin(), places_.end());
}

std::vector<size_t> month_mails::by_date_then_name() const {
  std::vector<size_t> order(mails_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Places start in row order and the sort is stable, so mails equal in date and name stay as the
  // statement returned them.
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    const month_mail &x = mails_[a], &y = mails_[b];
    if (x.date_rank != y.date_rank) return x.date_rank < y.date_rank;
    return compare_nocase(x.name, y.name) < 0;
  });
  return order;
}

std::vector<size_t> month_mails::by_name_then_date() const {
  std::vector<size_t> order(mails_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    const month_mail &x = mails_[a], &y = mails_[b];
    if (const int c = compare_nocase(x.name, y.name); c != 0) return c < 0;
    return x.date_rank < y.date_rank;
  });
  return order;
}

const month_mail* month_mails::find(int64_t idx) const {
  // No place is below 0, so (idx, 0) sorts at or before the entry for idx and the search cannot
  // skip it.
  const auto it =
      std::lower_bound(places_.begin(), places_.end(), std::pair<int64_t, size_t>(idx, 0));
  return it == places_.end() || it->first != idx ? nullptr : &mails_[it->second];
}
