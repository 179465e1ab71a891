#pragma once
// The mails of one month as its index pages list them, read once for all
// of them: the threaded index, its whole threads, and the pages by date and
// by author.

#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite.h"
#include "base/text_arena.h"

/// One mail of a month, with the columns every index page of the month
/// reads. Its texts are views into the month_mails that read it, valid
/// until it reads the next month.
struct month_mail {
  int64_t idx = 0;                        ///< mail number
  int64_t seconds = 0;                    ///< stored date as strftime('%s', date) gives it
  std::string_view subject;               ///< as stored; "" for none
  std::string_view shown_subject;         ///< the subject, "No subject" when none or empty
  std::optional<std::string_view> name;   ///< name, else e-mail with "_at_"; nullopt for neither
  std::optional<std::string_view> msgid;  ///< its message id
  std::optional<std::string_view> reference;  ///< the message id it answers
  size_t date_rank = 0;                       ///< rises with the stored date; equal for equal dates
};

/// Reads the mails of one month after another with one statement, prepared
/// by the constructor. The orders it gives are the ones that SQL's
/// "order by date, name collate nocase" and "order by name collate nocase,
/// date" give over the same rows: NULL names first, names compared with
/// ASCII letters folded, ties kept in the order of the stored dates' index.
/// Borrows `db`, which must outlive it. Ends the run with
/// "invalid sql: %s" when the statement fails. Not copyable.
class month_mails {
 public:
  explicit month_mails(sqlite3* db);
  month_mails(const month_mails&) = delete;
  month_mails& operator=(const month_mails&) = delete;

  /// Reads the mails whose stored dates match the GLOB `pattern`
  /// (2023-05*), spam left out, in place of the month read before (whose
  /// mails and views then end).
  void read(const std::string& pattern);

  /// Holds those of the mails of `whole` numbered from `first` to `last`
  /// (one page of a month cut into pages) in place of the month read
  /// before. Their texts view `whole`'s, valid while it holds its month.
  void take_part(const month_mails& whole, int64_t first, int64_t last);

  /// The month's mails in the order of their stored dates.
  const std::deque<month_mail>& mails() const { return mails_; }
  /// Places in mails(): by date, then name.
  std::vector<size_t> by_date_then_name() const;
  /// Places in mails(): by name, then date.
  std::vector<size_t> by_name_then_date() const;
  /// The mail numbered `idx` when it is one of the month's; else null.
  const month_mail* find(int64_t idx) const;

 private:
  sqlite3* const db_;
  sqlite_stmt stmt_;
  // A deque: a month of many mails grows without being copied whole, and
  // without room for as many again. Their texts are kept in one arena.
  std::deque<month_mail> mails_;
  text_arena texts_;
  std::vector<std::pair<int64_t, size_t>> places_;  // (number, place in mails_), by number
};
