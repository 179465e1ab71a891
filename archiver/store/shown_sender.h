#pragma once
// The sender a page shows for a mail that the list sent out under its own
// address.
//
// Lists that rewrite From for DMARC send "Name via List <list@...>" and put
// the author in Reply-To or X-Original-From. When a mail's From address is
// the list's own address and one of those headers (X-Original-From first)
// holds a single address, the pages show that author: the header's display
// name, else From's display name without its " via ..." ending, and the
// header's address. The stored From columns and the raw copies keep what
// the mail says. The table mail_senders holds one row per mail: the shown
// name and address, or NULL for both when the pages show From.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite.h"
#include "mailparse/mailparse.h"
#include "pages/pages.h"

/// A sender to show instead of From.
struct shown_sender {
  std::optional<std::string> name;  ///< UTF-8 display name, nullopt when none
  std::string email;
};

/// The author of the mail whose bytes are `mail` (header block ending at
/// `header_end`, see find_header_bounds; From read into `from`), when the list rewrote its From for
/// the list whose address is `list_address`; nullopt otherwise.
std::optional<shown_sender> list_rewritten_sender(std::string_view mail, size_t header_end,
                                                  const parsed_mail& from,
                                                  std::string_view list_address);

/// Stores rows of mail_senders for the list whose address is `list_address`,
/// with one statement prepared by the constructor. Borrows `db`, which must
/// outlive it. Every member ends the run with "invalid sql: %s" when a
/// statement fails. Not copyable.
class shown_sender_rows {
 public:
  shown_sender_rows(sqlite3* db, std::string list_address);
  shown_sender_rows(const shown_sender_rows&) = delete;
  shown_sender_rows& operator=(const shown_sender_rows&) = delete;

  /// Stores the row of mail `idx`, whose bytes are `mail` (header block
  /// ending at `header_end`, From read into `from`): the sender
  /// list_rewritten_sender finds, else NULLs.
  void store(int64_t idx, std::string_view mail, size_t header_end, const parsed_mail& from);
  /// Stores NULLs for mail `idx`: its page shows From, or no sender at all
  /// (a spam or refused mail, stored with the address "deleted").
  void store_none(int64_t idx) { put(idx, std::nullopt); }

 private:
  void put(int64_t idx, const std::optional<shown_sender>& sender);

  sqlite3* db_;
  std::string list_address_;
  sqlite_stmt insert_;
};

/// Gives every stored mail numbered above the highest one in mail_senders
/// (all mails of a database made before the table existed) its row,
/// reading the header block of its raw mail; a mail whose file cannot be
/// read shows From. The import stores the rows of the mails it adds
/// (shown_sender_rows), so a run calls this before it: afterwards the rows
/// would be above every mail still without one. One transaction (a
/// savepoint, held by a transaction the caller has begun). Ends the run
/// with "invalid sql: %s" when a statement fails.
void fill_shown_senders(sqlite3* db, int archive_fd, const list_context& list);
