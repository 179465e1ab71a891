#pragma once
// The store: the mail database ".db" in the output directory, the list it
// archives, the ids that later mails reuse, the threads of the stored mails
// and the senders their pages show. This header is the folder's whole
// interface; each group names the file that implements it. Statements and
// SQLite's file access (sqlite_vfs.h) are internal.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite.h"
#include "mailparse/mailparse.h"

// --- database.cc -------------------------------------------------------------

/// Whether open_mail_database keeps the database that is there or starts
/// from none: afresh deletes the file first, so the per-month counts start
/// afresh too.
enum class database_start { keep, afresh };

/// Opens (creating when missing) and migrates ".db" below `output_fd` and
/// registers mystrftime on it, as `start` says. `check`, when given, is called with
/// the connection before the database is changed in any way: it may read
/// the database, and end the run to leave it as it was. SQLite's file
/// access is redirected below `output_fd` first (see sqlite_vfs.h), so the
/// descriptor must stay open while the connection lives. A migration that
/// needs the stored raw mails reads them below `archive_fd` (-1: none can
/// be read, and each mail keeps what its row says). Ends the run on
/// failure.
sqlite_db open_mail_database(int output_fd, database_start start,
                             const std::function<void(sqlite3*)>& check = {}, int archive_fd = -1);

/// The highest mail number that the database holds: stored, or archived
/// once as the copy of a stored mail (reused_ids.cc); 0 for none. Ends the
/// run when the query cannot be prepared or fails.
int64_t last_stored_number(sqlite3* db);

/// Adds the mails numbered `first_new` and above to the counts of their
/// months in "summary" (spam left out, as the month indexes leave it out).
/// The import calls it once, in its transaction, after its last insert;
/// the mails must not have been counted before. Ends the run when the
/// statement fails.
void count_new_mails(sqlite3* db, int64_t first_new);

/// Lowers the connection's page cache from the 8 MB that the import's
/// inserts need to 2 MB, giving the memory back to the run. For after the
/// import's commit: the pages read the rows mostly in the order of their
/// numbers and dates, which the smaller cache serves as well, and their
/// largest data (a large month's index pages) needs the room. A failure
/// leaves the cache as it was: only a matter of memory.
void use_small_cache(sqlite3* db);

/// Whether ".db" below `output_fd` exists and holds mails, or exists and
/// cannot be read (a run busy with it, a damaged file): either way a site
/// may stand on it. Only reads; redirects SQLite's file access below
/// `output_fd` as open_mail_database does.
bool database_may_hold_mails(int output_fd);

/// Whether the table "mails" has a column named exactly `column`.
bool column_exists(sqlite3* db, const char* column);

/// An archive's database opened for reading beside the runs, or why not.
struct archive_reader {
  sqlite_db db;          ///< the connection; null when the archive cannot be read
  bool missing = false;  ///< there is no ".db" at all (set with a null `db`)
  std::string error;     ///< why `db` is null, e.g. "database version 3 is newer than 2"
};

/// Opens ".db" below `output_fd` read-only and checks that it is an
/// archive this program can read: a SQLite database, of a layout version
/// no newer than this program's, with the tables "mails" and "summary".
/// While a run holds the database, waits up to `busy_ms` milliseconds for
/// it. Nothing is ever written, and a database of a newer version is left
/// as it is. SQLite's file access is redirected below `output_fd` first
/// (see sqlite_vfs.h), so the descriptor must stay open while the
/// connection lives, and the next open of any database replaces the
/// redirection. On success the connection holds a read transaction, so
/// every query on it sees one state of the archive until it is closed.
/// Never ends the program.
archive_reader open_archive_read_only(int output_fd, int busy_ms);

// --- mail_rows.cc ------------------------------------------------------------

/// The run's one write transaction ("BEGIN;" to "COMMIT;"), which holds
/// everything a run stores, so that a run commits and syncs once; or the
/// import's savepoint within it.
enum class transaction { run, import };

/// Begins `which`. Ends the run with "BEGIN failed: %s" when it cannot.
void begin_transaction(sqlite3* db, transaction which);

/// Commits `which` (the import's into the run's transaction); on failure
/// rolls the whole transaction back and ends the run with
/// "COMMIT failed: %s".
void commit_transaction(sqlite3* db, transaction which);

/// Stores the rows of the mails an import adds into "mails", with one
/// statement prepared on the first insert. Borrows `db`, which must
/// outlive it. Not copyable.
class mail_rows {
 public:
  /// `list_address` names the list in the message of a failed insert.
  mail_rows(sqlite3* db, std::string list_address);
  mail_rows(const mail_rows&) = delete;
  mail_rows& operator=(const mail_rows&) = delete;

  /// Stores mail `n` with the header data of `mail` (its texts up to a NUL,
  /// its parent_id() as the mail it answers), dated `seconds` (stored as
  /// the local wall clock). Ends the run with "Invalid sql: %s" when the
  /// statement cannot be prepared, and with "%s: impossible to insert the
  /// email: %s" (the list's address, SQLite's error) when the insert does
  /// not complete.
  void insert(int64_t n, const parsed_mail& mail, int64_t seconds);

 private:
  sqlite3* db_;
  std::string list_address_;
  sqlite_stmt insert_;
};

// --- list_identity.cc --------------------------------------------------------
// The list that a database archives: its address and its first mail.
//
// An output directory holds the archive of one list. A run pointed at
// another list's directory would otherwise take the database for its own
// and publish pages that mix two lists' mails. The database therefore
// remembers, in "list_identity", the address of its list and the number
// and Message-ID of its first stored mail, and every run but a reset (-a)
// compares them with the list it is given.

/// Ends the run with a message, status 1, when the database archives
/// another list than the one whose address is `list_address`: its recorded
/// address differs, or the list's file of the database's first mail (read
/// below `archive_fd`) holds another Message-ID. A database without a
/// record (made before the record existed, or that has stored nothing yet)
/// is compared by its first stored mail. A first mail whose file is gone or
/// unreadable cannot tell, and is not held against the list. Only reads.
void check_list_identity(sqlite3* db, int archive_fd,
                         const std::optional<std::string>& list_address);

/// Records the list whose address is `list_address` in a database that
/// holds mails but no record yet, with its first stored mail. Ends the run on a database failure.
void remember_list(sqlite3* db, const std::optional<std::string>& list_address);

// --- reused_ids.cc -----------------------------------------------------------
// Mails that come with the Message-ID of a stored mail.
//
// Anyone can post a mail under an id that the archive already holds. A
// stored mail never gives way to it: a copy of a stored mail (the same id,
// the same From, Subject and Date, which a redelivery keeps, and the same
// body) is archived once, and any other mail is stored under
// an id of its own, "<id> <n>" for mail n: a form that no Message-ID and
// no reference can take, since the parser never keeps '<' in an id. Replies
// naming the id thus keep threading to the first mail. Each such mail gets
// a row in "reused_ids" (its number, the first mail's, a hash of its body
// and the mail it repeats, if any), which counts it as stored and finds
// the copies of mails stored under an id of their own.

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

  /// The verdict on mail `n`, whose header block gave `mail` (its id none:
  /// always free) and whose body (from header_bounds::body_start) `body`
  /// gives; it is called only for an id already stored, so that most mails
  /// need no more than their header block. Only reads.
  id_verdict check(int64_t n, const parsed_mail& mail,
                   const std::function<std::string_view()>& body);

  /// Stores the row of mail `n` in "reused_ids" when its id was not free.
  /// Ends the run when the insert fails.
  void record(int64_t n, const id_verdict& verdict);

 private:
  bool same_mail(int64_t stored, const parsed_mail& mail, std::string_view body) const;

  sqlite3* db_;
  int archive_fd_;
  sqlite_stmt by_id_;      // the mail stored under an id
  sqlite_stmt same_hash_;  // mails stored under their own id, by first mail and hash
  sqlite_stmt insert_;
};

// --- thread_roots.cc ---------------------------------------------------------
// Which thread each stored mail belongs to, kept in the table thread_roots,
// and the chains of ids that threads follow, kept in mail_chains.
//
// A mail's chain is the ids its References header names, in order, and its
// In-Reply-To. A thread is every mail joined to another through an id: its
// own Message-ID named in another's chain, or an id that both chains name,
// whether or not a stored mail holds it. So replies whose parent never
// reached the list stay in the thread of their grandparent, and replies to
// one missing mail share one thread. A thread's root is its lowest mail
// number: the outcome depends only on the mails and their numbers, never on
// how many runs stored them, and a thread's key stays when a missing mail
// arrives later. The table thread_ids maps every id seen to its thread's
// root, so a new mail finds its thread with one lookup per id.

/// Stores rows of mail_chains with one statement prepared by the
/// constructor. Borrows `db`, which must outlive it. Ends the run with
/// "invalid sql: %s" when a statement fails. Not copyable.
class reference_chain_rows {
 public:
  explicit reference_chain_rows(sqlite3* db);
  reference_chain_rows(const reference_chain_rows&) = delete;
  reference_chain_rows& operator=(const reference_chain_rows&) = delete;

  /// Stores the chain of mail `idx`: the References ids of `mail` in order
  /// (joined by spaces, which no id holds) and its In-Reply-To (the first id
  /// in angle brackets, else the first token), each without
  /// blanks at its ends, a token of blanks alone left out. A mail with
  /// neither gets no row.
  void store(int64_t idx, const parsed_mail& mail);

 private:
  sqlite3* db_;
  sqlite_stmt insert_;
};

/// Gives every stored mail its row of mail_chains from the header block of
/// its raw mail below `archive_fd` (a database made before chains were
/// kept); a mail whose file cannot be read keeps the parent id stored in
/// its row as its In-Reply-To. Empties thread_roots and thread_ids, so that
/// the run's assign_thread_roots threads every mail by its chain again.
/// Runs inside the caller's transaction. Ends the run with "DB migration
/// failed: %s" when a statement fails.
void fill_reference_chains(sqlite3* db, int archive_fd);

/// Whether stored mails wait for their threads while no mail has one: the
/// threads of the whole list are made afresh by this run (after
/// fill_reference_chains, or on a database made before threads were kept),
/// so every page that shows a thread is due. Ends the run with "invalid
/// sql: %s" when the query fails.
bool threads_unassigned(sqlite3* db);

/// Gives every stored mail numbered above the highest one in thread_roots
/// (every mail, for a table just emptied) its thread, in number order,
/// merging the threads that such a mail joins; all in one transaction (a
/// savepoint, held by a transaction the caller has begun), so a run stopped
/// half-way leaves the tables as they were and the next run does the work
/// again. Its cost grows with the ids of the mails without a row and the
/// size of the threads they merge. Ends the run with "invalid sql: %s"
/// when a statement fails.
void assign_thread_roots(sqlite3* db);

// --- shown_sender.cc ---------------------------------------------------------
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
/// (all mails of a database made before the table existed) its row, for
/// the list whose address is `list_address`, reading the header block of
/// its raw mail; a mail whose file cannot be read shows From. The import
/// stores the rows of the mails it adds (shown_sender_rows), so a run calls
/// this before it: afterwards the rows would be above every mail still
/// without one. One transaction (a
/// savepoint, held by a transaction the caller has begun). Ends the run
/// with "invalid sql: %s" when a statement fails.
void fill_shown_senders(sqlite3* db, int archive_fd,
                        const std::optional<std::string>& list_address);
