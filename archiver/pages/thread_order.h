#pragma once
// The order in which a thread is read: its root first, every mail followed
// by its replies, replies by date.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.h"

/// One mail of a thread as its order needs it.
struct thread_mail {
  int64_t idx = 0;                         ///< mail number
  int64_t date = 0;                        ///< stored seconds
  std::optional<std::string> msgid;        ///< its message id
  std::optional<std::string> refs;         ///< its References ids, joined by spaces
  std::optional<std::string> in_reply_to;  ///< its In-Reply-To (or the parent id stored)
};

/// One place in a thread's order.
struct thread_place {
  size_t mail;    ///< index into the mails handed to order_thread
  int64_t level;  ///< 0 for a mail without a parent, one more per reply generation
  size_t parent;  ///< place of the mail it answers; npos for a mail without one
  /// For a mail without a parent whose chain names ids that no mail of the
  /// thread holds: the first of them, the mail it hangs under as a
  /// placeholder ("not in the archive"); empty otherwise. Mails under one
  /// placeholder follow one another. A view into the mails' chains.
  std::string_view missing;
};

/// Orders the mails of one thread. A mail's parent is the nearest mail of
/// its chain that the thread holds (the lowest number under an id), never
/// the mail itself; where parents would close a cycle, the cycle's mail met
/// first, walking up from the earliest mail by date, has none. Mails
/// without a parent come first by date, those under one placeholder
/// together (the group where its first mail comes); each is followed by its
/// replies depth-first in pre-order, a mail's replies by date and then
/// number. Iterative and linear in the mails and their chains' ids: a chain
/// of any depth cannot exhaust the stack. Returns one place per mail; the
/// first place is the thread's first mail without a parent.
std::vector<thread_place> order_thread(const std::vector<thread_mail>& mails);

/// One mail at its place in its thread's order, as thread_reader::order
/// gives it: order_thread's place with the mail's number and date.
struct ordered_mail {
  int64_t idx = 0;
  int64_t date = 0;
  int64_t level = 0;
  size_t parent = static_cast<size_t>(-1);  ///< the parent's place; npos for none
  std::string missing;                      ///< as thread_place::missing
};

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

  /// The mails of the thread whose root is mail `root`, with their chains,
  /// in no particular order. Ends the run with "invalid sql: %s" when the
  /// query fails.
  std::vector<thread_mail> read(int64_t root);

  /// The mails of the thread whose root is mail `root` in thread order:
  /// order_thread over read(root), one entry per place, without holding
  /// the mails' chains together (the thread is read twice: ids and dates,
  /// then one chain at a time), so that a thread of 20,000 mails takes a
  /// few megabytes. With `take`, the thread of the mails it takes alone.
  /// Ends the run as read() does.
  std::vector<ordered_mail> order(int64_t root, const std::function<bool(int64_t)>& take = {});

  /// Calls `each` with every mail of the thread whose root is mail `root`,
  /// in no particular order: its number, its message id and its chain
  /// (chain_ids), views valid for the call. Ends the run as read() does.
  using chain_visitor = std::function<void(int64_t idx, std::optional<std::string_view> msgid,
                                           const std::vector<std::string_view>& chain)>;
  void chains(int64_t root, const chain_visitor& each);

 private:
  sqlite3* const db_;
  sqlite_stmt stmt_;
};

/// The topic of a subject: the subject without leading white space,
/// "Re:", "Fwd:" and "Fw:" prefixes (any case, any number, each with the
/// blanks after it) and leading "[list]" tags. A reply whose topic is its
/// parent's shows no subject of its own.
std::string_view subject_topic(std::string_view subject);
