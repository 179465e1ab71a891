#pragma once
// The order in which a thread is read: its root first, every mail followed
// by its replies, replies by date.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"

/// One mail of a thread as its order needs it.
struct thread_mail {
  int64_t idx = 0;                       ///< mail number
  int64_t date = 0;                      ///< stored seconds
  std::optional<std::string> msgid;      ///< its message id
  std::optional<std::string> reference;  ///< the message id it answers
};

/// One place in a thread's order.
struct thread_place {
  size_t mail;    ///< index into the mails handed to order_thread
  int64_t level;  ///< 0 for the root, one more per reply generation
  size_t parent;  ///< place of the mail it answers; npos for the root
};

/// Orders the mails of one thread (the root among them, as numbered
/// `root`): the root first, then depth-first in pre-order, a mail's replies
/// by date and then number. A mail's parent is the mail of the thread with
/// the lowest number under the message id it answers; the root's own parent
/// (a cycle of replies, or a mail that answers itself) is ignored. Mails
/// that cannot be reached from the root this way, which threads kept by
/// assign_thread_roots never hold, follow as replies to the root, by date.
/// Iterative: a chain of any depth cannot exhaust the stack. Returns one
/// place per mail; empty when `root` is not among `mails`.
std::vector<thread_place> order_thread(const std::vector<thread_mail>& mails, int64_t root);

/// Reads the mails of threads from the tables mails and thread_roots with
/// one statement, prepared by the constructor. Borrows `db`, which must
/// outlive it. Not copyable.
class thread_reader {
 public:
  /// Ends the run with "invalid sql (<name>): %s" when the statement
  /// cannot be prepared.
  explicit thread_reader(sqlite3* db);
  thread_reader(const thread_reader&) = delete;
  thread_reader& operator=(const thread_reader&) = delete;

  /// The mails of the thread whose root is mail `root`, in no particular
  /// order. Ends the run with "invalid sql: %s" when the query fails.
  std::vector<thread_mail> read(int64_t root);

 private:
  sqlite3* const db_;
  sqlite_stmt stmt_;
};

/// The topic of a subject: the subject without leading white space,
/// "Re:", "Fwd:" and "Fw:" prefixes (any case, any number, each with the
/// blanks after it) and leading "[list]" tags. A reply whose topic is its
/// parent's shows no subject of its own.
std::string_view subject_topic(std::string_view subject);
