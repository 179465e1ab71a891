#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "base/alloc_format.h"
#include "base/stored_time.h"
#include "store/sqlite_vfs.h"
#include "store/store.h"
#include "store/store_sql.h"

namespace {

/// The version-1 layout, made where it is missing, without the month
/// counter trigger of version 1 (which version 4 drops again). Every open
/// runs it, so that the month table that a reset makes anew gets its index
/// again.
constexpr const char* schema_sql =
    "create table if not exists mails (name, email, msgid UNIQUE, subject, date datetime, "
    "listid, reference, idx UNIQUE, spam BOOLEAN default false); "
    "Create table if not exists summary AS select substr(date, 1, 7) as ym, count(*) as count "
    "from mails group by ym; "
    "CREATE UNIQUE index if not exists uniqym on summary(ym); "
    "CREATE INDEX if not exists srch_ref on mails (reference); "
    "CREATE INDEX if not exists srch_date on mails (date); ";

/// mystrftime(format, seconds): the seconds, which encode the wall clock
/// stored in the database, are broken down with UTC rules and formatted
/// with strftime in the "C" locale. A result that does not fit 1,023 bytes
/// is the empty text; a NULL format gives NULL.
void mystrftime(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_error(ctx, "Invalid usage of mystrftime\n", -1);
    return;
  }
  const auto* format = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (format == nullptr) {
    sqlite3_result_null(ctx);
    return;
  }
  const std::string text = format_stored_time(sqlite3_value_int64(argv[1]), format);
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

/// The database's user_version; 0 when it cannot be read.
int read_schema_version(sqlite3* db) {
  sqlite_stmt stmt;
  if (!stmt.prepare(db, "PRAGMA user_version") || stmt.step() != SQLITE_ROW) return 0;
  return stmt.column_int(0);
}

/// Version 0 to 1: the layouts made before versions were recorded kept
/// each mail's text and charset in the table. Returns whether it dropped
/// one, leaving space to give back.
bool drop_old_columns(sqlite3* db, int /*archive_fd*/) {
  bool dropped = false;
  for (const char* column : {"content", "charset"}) {
    if (!column_exists(db, column)) continue;
    const std::string sql = alloc_format("ALTER TABLE mails DROP COLUMN %s;", column);
    exec_or_die(db, sql.c_str(), "DB migration failed: %s");
    dropped = true;
  }
  return dropped;
}

/// Version 1 to 2: the list that the database archives (list_identity.cc)
/// and the mails that came under a stored id (reused_ids.cc); and the month
/// counts made again from the rows, since version 1 let a mail that reused
/// a stored id erase that mail's row and keep its count. The counts are of
/// the mails the month indexes list, so spam no longer counts: the trigger
/// that version 1 made counted it.
bool add_list_records(sqlite3* db, int /*archive_fd*/) {
  exec_or_die(db,
              "create table list_identity (address, first_msgid, first_idx); "
              "create table reused_ids (idx UNIQUE, first, body_hash, repeats); "
              "create index srch_reused on reused_ids (first, body_hash); "
              "drop trigger if exists bump_counters; "
              "Create trigger bump_counters after insert on mails for each row when "
              "NEW.spam = FALSE begin insert or replace into summary values (substr(NEW.date, 1, "
              "7), COALESCE((select count from summary where ym = substr(NEW.date, 1, 7)), 0) + "
              "1); end; "
              "delete from summary; "
              "insert into summary select substr(date, 1, 7), count(*) from mails "
              "where spam = FALSE group by 1;",
              "DB migration failed: %s");
  return false;
}

/// Version 2 to 3: the thread of every mail (the number of its thread's
/// root) and the sender its pages show (NULLs: From as stored), with the
/// view through which the pages read mails, and an index on (date, idx)
/// for the previous and next mail by date. Both tables start empty and are
/// filled for every mail above the highest number they hold
/// (assign_thread_roots, fill_shown_senders), so a database of an older
/// version gets them for all its mails on its next run; its rows stay as they are.
bool add_threads_and_senders(sqlite3* db, int /*archive_fd*/) {
  exec_or_die(db,
              "create table if not exists thread_roots (idx INTEGER PRIMARY KEY, root INTEGER NOT "
              "NULL); "
              "create index if not exists thread_roots_root on thread_roots (root); "
              "create index if not exists srch_date_idx on mails (date, idx); "
              "create table if not exists mail_senders (idx INTEGER PRIMARY KEY, name, email); "
              "create view if not exists shown_mails as select case when s.email is null then "
              "m.name else s.name end as name, ifnull(s.email, m.email) as email, m.msgid as "
              "msgid, m.subject as subject, m.date as date, m.listid as listid, m.reference as "
              "reference, m.idx as idx, m.spam as spam from mails m left join mail_senders s on "
              "s.idx = m.idx;",
              "DB migration failed: %s");
  return false;
}

/// Version 3 to 4: the month counts are no longer kept by a trigger that
/// runs for every stored mail; the import counts its new mails' months once
/// at its end (count_new_mails). The counts themselves stay as they are.
bool drop_month_trigger(sqlite3* db, int /*archive_fd*/) {
  exec_or_die(db, "drop trigger if exists bump_counters;", "DB migration failed: %s");
  return false;
}

/// Version 4 to 5: each mail's chain of ids (its References, in order, and
/// its In-Reply-To), read from the stored raw mails below `archive_fd`, and
/// the map from every id to its thread's root; the threads are made again
/// from the chains by the run (see thread_roots.h), and with them every
/// page that shows one (threads_unassigned).
bool add_reference_chains(sqlite3* db, int archive_fd) {
  exec_or_die(db,
              "create table if not exists mail_chains (idx INTEGER PRIMARY KEY, refs, "
              "in_reply_to); "
              "create table if not exists thread_ids (id PRIMARY KEY, root INTEGER NOT NULL) "
              "without rowid; "
              "create index if not exists thread_ids_root on thread_ids (root);",
              "DB migration failed: %s");
  fill_reference_chains(db, archive_fd);
  return false;
}

/// The steps of the layout, in order: step i brings a database from version
/// i to version i + 1, and runs once the version-1 layout exists (a fresh
/// database has just been given it). Each returns whether it left space
/// to give back. A new layout is one more step at the end.
constexpr bool (*migration_steps[])(sqlite3* db, int archive_fd) = {
    drop_old_columns,   add_list_records,     add_threads_and_senders,
    drop_month_trigger, add_reference_chains,
};

/// The version of the layout that this program makes.
constexpr int schema_version = static_cast<int>(std::size(migration_steps));

/// Brings a database at `version` (0 or less for one without a version) up
/// to schema_version, one step at a time, inside the caller's transaction,
/// which also records the version reached: a run that stops midway leaves
/// the database at the version it had. Ends the run when a step fails.
/// Returns whether the steps freed space that a VACUUM (outside any
/// transaction) could give back.
bool migrate(sqlite3* db, int version, int archive_fd) {
  if (version >= schema_version) return false;
  bool freed = false;
  for (int v = std::max(version, 0); v < schema_version; ++v)
    freed = migration_steps[v](db, archive_fd) || freed;
  const std::string sql = alloc_format("PRAGMA user_version = %d;", schema_version);
  exec_or_die(db, sql.c_str(), "DB migration failed: %s");
  return freed;
}

}  // namespace

sqlite_db open_mail_database(int output_fd, database_start start,
                             const std::function<void(sqlite3*)>& check, int archive_fd) {
  redirect_sqlite_files(output_fd);
  // A reset starts from no file at all; one that is not there is fine.
  if (start == database_start::afresh && unlinkat(output_fd, ".db", 0) != 0 && errno != ENOENT)
    err(1, "Unable to open or create sqlite database");

  sqlite3* handle = nullptr;
  // One thread uses the connection: SQLite's own mutexes would only cost.
  const int rc = sqlite3_open_v2(
      ".db", &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite_db db(handle);
  if (rc != SQLITE_OK) {
    if (handle != nullptr && sqlite3_system_errno(handle) != 0)
      errno = sqlite3_system_errno(handle);
    err(1, "Unable to open or create sqlite database");
  }
  // SQLite falls back to a read-only open when the file cannot be opened
  // for writing; such a run could store nothing, so it ends here, before
  // anything else happens.
  if (sqlite3_db_readonly(db.get(), "main") == 1) {
    if (faccessat(output_fd, ".db", W_OK, AT_EACCESS) == 0) errno = EACCES;
    err(1, "Unable to open or create sqlite database");
  }

  if (sqlite3_create_function(db.get(), "mystrftime", 2, SQLITE_ANY | SQLITE_DETERMINISTIC, nullptr,
                              mystrftime, nullptr, nullptr) != SQLITE_OK)
    errx(1, "Unable to open or create sqlite database: %s", sqlite3_errmsg(db.get()));

  // The version is checked before anything is written, so that a database
  // made by a newer program is left as it is.
  const int version = read_schema_version(db.get());
  if (version > schema_version)
    errx(1, "DB migration failed: %s",
         alloc_format("database version %d is newer than %d", version, schema_version).c_str());

  // The connection keeps every lock it takes until it is closed at the end
  // of the run; set before the first change, this also keeps the journal
  // from being made and deleted again (with a sync of the directory each
  // time) for every transaction.
  exec_or_die(db.get(), "PRAGMA locking_mode = EXCLUSIVE; BEGIN;", "BEGIN failed: %s");
  // The layout is made, checked and migrated in one transaction: a new
  // database costs one commit (each commit syncs the journal and the
  // database file several times), and one that is up to date none, since
  // the schema text then only reads.
  if (start == database_start::afresh)
    exec_or_die(db.get(), "drop table if exists summary; create table summary(ym, count);",
                "Impossible to create table: '%s'");
  exec_or_die(db.get(), schema_sql, "Impossible to create table: '%s'");
  // On a database that has the version-1 layout the schema text only
  // reads: the check sees the database as it was.
  if (check) check(db.get());
  const bool freed = migrate(db.get(), version, archive_fd);
  commit_or_die(db.get(), "COMMIT;", "Impossible to create table: '%s'");
  // Only gives back the space that the steps freed: it needs room for a
  // whole copy of the database, and a run that lacks that room loses
  // nothing by going on without it.
  if (freed) sqlite3_exec(db.get(), "VACUUM;", nullptr, nullptr, nullptr);
  // The run's lock (run_lock.h) keeps a second run out before it gets this
  // far; the connection also takes the database's exclusive lock now, even
  // when opening it wrote nothing, so that no other program writes the
  // database while the run publishes from it.
  exec_or_die(db.get(), "BEGIN EXCLUSIVE; COMMIT;", "BEGIN failed: %s");
  // The unique index of Message-IDs and the index of references are keyed
  // by ids in no order, so every insert and every parent or reply lookup
  // lands on a page of its own, which SQLite's 2 MB cache had mostly let go
  // of again: a list of 20,000 mails read a page back for every fourth one.
  // 8 MB holds the whole database of such a list and most of those two
  // indexes of 100,000 mails. SQLite takes the cache's pages as they are
  // first used, so a small run takes little; the bound keeps the run's
  // memory flat on larger lists. The pages, after the import's commit, go
  // on with less (use_small_cache).
  sqlite3_exec(db.get(), "PRAGMA cache_size = -8192;", nullptr, nullptr, nullptr);
  // Statement journals and the sorter of a migration stay in memory, not
  // in temporary files. Only a matter of speed: should the setting fail,
  // they go to temporary files as by default.
  sqlite3_exec(db.get(), "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
  return db;
}

void use_small_cache(sqlite3* db) {
  sqlite3_exec(db, "PRAGMA cache_size = -2048;", nullptr, nullptr, nullptr);
}

void count_new_mails(sqlite3* db, int64_t first_new) {
  sqlite_stmt count;
  prepare_or_die(count, db, count_new_mails_sql);
  count.bind_int64(1, first_new);
  if (count.step() != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db));
}

int64_t last_stored_number(sqlite3* db) {
  sqlite_stmt stmt;
  prepare_or_die(stmt, db, last_stored_sql, "invalid sql: %s");
  const int rc = stmt.step();
  if (rc == SQLITE_ROW) return stmt.column_int64(0);
  // A failed step (a lock, a damaged file) must not read as an empty table:
  // that would empty the mbox and import every mail again.
  if (rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db));
  return 0;
}

bool column_exists(sqlite3* db, const char* column) {
  const std::string sql = alloc_format("PRAGMA table_info(%s)", "mails");
  sqlite_stmt stmt;
  if (!stmt.prepare(db, sql.c_str())) return false;
  while (stmt.step() == SQLITE_ROW) {
    const auto name = stmt.column_text(1);
    if (name && *name == column) return true;
  }
  return false;
}

bool database_may_hold_mails(int output_fd) {
  struct stat st;
  if (fstatat(output_fd, ".db", &st, 0) != 0) return errno != ENOENT;
  // Not a database, and a read-only open of a FIFO would wait for good.
  if (!S_ISREG(st.st_mode)) return true;
  redirect_sqlite_files(output_fd);
  sqlite3* handle = nullptr;
  const int rc =
      sqlite3_open_v2(".db", &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const sqlite_db db(handle);
  if (rc != SQLITE_OK) return true;
  sqlite_stmt stmt;
  if (!stmt.prepare(db.get(), "select count(*) from sqlite_master where name = 'mails'") ||
      stmt.step() != SQLITE_ROW)
    return true;
  if (stmt.column_int(0) == 0) return false;
  if (!stmt.prepare(db.get(), "select exists (select 1 from mails)") || stmt.step() != SQLITE_ROW)
    return true;
  return stmt.column_int(0) != 0;
}

archive_reader open_archive_read_only(int output_fd, int busy_ms) {
  archive_reader reader;
  struct stat st;
  if (fstatat(output_fd, ".db", &st, 0) != 0) {
    reader.missing = errno == ENOENT;
    reader.error = alloc_format("cannot read .db: %s", std::strerror(errno));
    return reader;
  }
  // A read-only open of a FIFO would wait for a writer for good.
  if (!S_ISREG(st.st_mode)) {
    reader.error = "cannot read .db: not a regular file";
    return reader;
  }
  redirect_sqlite_files(output_fd);
  sqlite3* handle = nullptr;
  const int rc =
      sqlite3_open_v2(".db", &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite_db db(handle);
  if (rc != SQLITE_OK) {
    reader.error = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    return reader;
  }
  sqlite3_busy_timeout(db.get(), busy_ms);
  // The version is read inside the transaction that the caller's reads
  // share; reading it is the first access to the file, so a file that is
  // not a database, or one that a run holds past the wait, fails here.
  if (sqlite3_exec(db.get(), "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    reader.error = sqlite3_errmsg(db.get());
    return reader;
  }
  sqlite_stmt version;
  if (!version.prepare(db.get(), "PRAGMA user_version") || version.step() != SQLITE_ROW) {
    // A run that was killed midway left its journal; only a writer may roll
    // it back, which the archive's next run does.
    reader.error = sqlite3_extended_errcode(db.get()) == SQLITE_READONLY_ROLLBACK
                       ? "a run that stopped midway left .db-journal; the next run rolls it back"
                       : sqlite3_errmsg(db.get());
    return reader;
  }
  if (version.column_int(0) > schema_version) {
    reader.error =
        alloc_format("database version %d is newer than %d", version.column_int(0), schema_version);
    return reader;
  }
  sqlite_stmt tables;
  if (!tables.prepare(db.get(),
                      "select count(*) from sqlite_master where type = 'table' and name in "
                      "('mails', 'summary')") ||
      tables.step() != SQLITE_ROW) {
    reader.error = sqlite3_errmsg(db.get());
    return reader;
  }
  if (tables.column_int(0) != 2) {
    reader.error = "not an archive database: it lacks the tables of the mails and their months";
    return reader;
  }
  reader.db = std::move(db);
  return reader;
}
