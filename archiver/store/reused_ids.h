#pragma once
// Mails that come with the Message-ID of a stored mail.
//
// Anyone can post a mail under an id that the archive already holds. A
// stored mail never gives way to it: a copy of a stored mail (the same id
// and the same body) is archived once, and any other mail is stored under
// an id of its own, "<id> <n>" for mail n: a form that no Message-ID and
// no reference can take, since the parser never keeps '<' in an id. Replies
// naming the id thus keep threading to the first mail. Each such mail gets
// a row in "reused_ids" (its number, the first mail's, a hash of its body
// and the mail it repeats, if any), which counts it as stored and finds
// the copies of mails stored under an id of their own.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite.h"

/// What the import does with one mail.
struct id_verdict {
  int64_t first = 0;      ///< the stored mail that holds the id; 0 when it is free
  int64_t repeats = 0;    ///< the stored mail that this one is a copy of; 0 for none
  std::string stored_id;  ///< the id to store the mail under when `first` is set
                          ///< and `repeats` is not
  int64_t body_hash = 0;  ///< hash of the body, kept with the row of "reused_ids"
};

/// Checks the ids of one run's mails against the stored ones, with
/// statements prepared by the constructor and reused for every mail.
/// Borrows `db` and `archive_fd`, which must outlive it; the first mails'
/// bodies are read again from `archive_fd`. Ends the run with
/// "Invalid sql: %s" when a statement cannot be prepared. Not copyable.
class reused_ids {
 public:
  reused_ids(sqlite3* db, int archive_fd);
  reused_ids(const reused_ids&) = delete;
  reused_ids& operator=(const reused_ids&) = delete;

  /// The verdict on mail `n`, whose id is `msgid` (none: always free) and
  /// whose body (from header_bounds::body_start) `body` gives; it is called
  /// only for an id already stored, so that most mails need no more than
  /// their header block. Only reads.
  id_verdict check(int64_t n, const std::optional<std::string>& msgid,
                   const std::function<std::string_view()>& body);

  /// Stores the row of mail `n` in "reused_ids" when its id was not free.
  /// Ends the run when the insert fails.
  void record(int64_t n, const id_verdict& verdict);

 private:
  bool same_body(int64_t stored, std::string_view body) const;

  sqlite3* db_;
  int archive_fd_;
  sqlite_stmt by_id_;      // the mail stored under an id
  sqlite_stmt same_hash_;  // mails stored under their own id, by first mail and hash
  sqlite_stmt insert_;
};
