#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing.h"
#include "base/unique_fd.h"
#include "store/database_testing.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;

/// The columns of "mails": name, declared type and default value.
struct column {
  const char* name;
  const char* type;
  const char* default_value;
};
constexpr column mail_columns[] = {
    {"name", "", "NULL"},      {"email", "", "NULL"},        {"msgid", "", "NULL"},
    {"subject", "", "NULL"},   {"date", "datetime", "NULL"}, {"listid", "", "NULL"},
    {"reference", "", "NULL"}, {"idx", "", "NULL"},          {"spam", "BOOLEAN", "false"},
};

/// The names of mail_columns, one per row, then those of `extra`.
rows column_names(std::initializer_list<const char*> extra = {}) {
  rows names;
  for (const column& c : mail_columns) names.push_back({c.name});
  for (const char* name : extra) names.push_back({name});
  return names;
}

/// Every column of mail_columns of every mail, in number order.
std::string select_every_column() {
  std::string sql = "select ";
  for (const column& c : mail_columns) sql += std::string(c.name) + ", ";
  sql.resize(sql.size() - 2);
  return sql + " from mails order by idx";
}

void exec(sqlite3* db, const char* sql) {
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
}

/// An output directory of its own, reached as the run reaches it: through
/// its descriptor and SQLite's redirected file access.
class MailDatabase : public output_dir_test {
 protected:
  /// A plain connection to ".db", without anything open_mail_database does.
  sqlite_db raw() {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(".db", &handle), SQLITE_OK);
    return sqlite_db(handle);
  }
  std::string db_bytes() const {
    return read_file(root / ".db");
  }
  void write_db_bytes(const std::string& bytes) const {
    write_file(root / ".db", bytes);
  }
};

TEST_F(MailDatabase, FreshDatabaseHasTheCurrentSchema) {
  sqlite_db db = open_mail_database(out_fd, database_start::keep);
  EXPECT_EQ(query(db.get(), "PRAGMA user_version"), rows{{"5"}});
  EXPECT_EQ(query(db.get(),
                  "select type, name from sqlite_master where name not like 'sqlite_%' "
                  "order by name"),
            (rows{{"table", "list_identity"},
                  {"table", "mail_chains"},
                  {"table", "mail_senders"},
                  {"table", "mails"},
                  {"table", "reused_ids"},
                  {"view", "shown_mails"},
                  {"index", "srch_date"},
                  {"index", "srch_date_idx"},
                  {"index", "srch_ref"},
                  {"index", "srch_reused"},
                  {"table", "summary"},
                  {"table", "thread_ids"},
                  {"index", "thread_ids_root"},
                  {"table", "thread_roots"},
                  {"index", "thread_roots_root"},
                  {"index", "uniqym"}}));
  rows columns;
  for (const column& c : mail_columns) columns.push_back({c.name, c.type, "0", c.default_value});
  EXPECT_EQ(
      query(db.get(), "select name, type, \"notnull\", dflt_value from pragma_table_info('mails')"),
      columns);
  EXPECT_EQ(last_stored_number(db.get()), 0);
  db.reset();
  EXPECT_FALSE(fs::exists(root / ".db-journal"));
}

TEST_F(MailDatabase, NewMailsAreCountedInTheirMonthsButSpam) {
  sqlite_db db = open_mail_database(out_fd, database_start::keep);
  exec(db.get(),
       "insert into mails (msgid, date, idx) values ('a', '2023-05-01 10:00:00', 1);"
       "insert into mails (msgid, date, idx) values ('b', '2023-06-30 23:59:59', 2);");
  count_new_mails(db.get(), 1);
  // A later run: its mails add to the counts, spam is listed on no month
  // index and is not counted, and the mails counted before are not counted
  // again.
  exec(db.get(),
       "insert into mails (msgid, date, idx) values ('c', '2023-07-01 00:00:00', 3);"
       "insert into mails (msgid, date, idx, spam) values ('d', '2023-08-01 00:00:00', 4, 1);"
       "insert into mails (msgid, date, idx) values ('e', '2023-05-31 23:59:59', 5);"
       "insert into mails (msgid, date, idx, spam) values ('f', '2023-06-02 00:00:00', 6, 1);");
  count_new_mails(db.get(), 3);
  // The rows end in the order that counting one mail after the other
  // leaves them in: a month moves behind the others with its newest mail.
  EXPECT_EQ(query(db.get(), "select ym, count from summary order by rowid"),
            (rows{{"2023-06", "1"}, {"2023-07", "1"}, {"2023-05", "2"}}));
  // Nothing new, nothing changed.
  count_new_mails(db.get(), 7);
  EXPECT_EQ(query(db.get(), "select ym, count from summary order by rowid"),
            (rows{{"2023-06", "1"}, {"2023-07", "1"}, {"2023-05", "2"}}));
  EXPECT_EQ(last_stored_number(db.get()), 6);
}

TEST_F(MailDatabase, MigratesOnlyOlderVersions) {
  struct migration_case {
    int version;
    rows columns;
  };
  const migration_case cases[] = {
      {0, column_names()},
      {-3, column_names()},
      // From version 1 on the old columns are not looked for.
      {1, column_names({"content", "charset"})},
  };
  for (const migration_case& c : cases) {
    SCOPED_TRACE(c.version);
    fs::remove(root / ".db");
    {
      sqlite_db old = raw();
      exec(old.get(),
           "create table mails (name, email, msgid UNIQUE, subject, date datetime, listid, "
           "reference, idx UNIQUE, spam BOOLEAN default false, content, charset);"
           "insert into mails values ('Ann', 'ann@x', 'm1', 'Hi', '2022-12-31 23:00:00', 'l', "
           "NULL, 1, 0, 'body one', 'utf-8');"
           "insert into mails values ('Bob', 'bob@x', 'm2', 'Re: Hi', '2023-01-01 01:00:00', "
           "'l', 'm1', 2, 0, 'body two', 'latin1');"
           "insert into mails values (NULL, 'deleted', 'm3', 'SPAM', '2023-01-05 12:00:00', "
           "NULL, NULL, 3, 1, NULL, NULL);");
      exec(old.get(), ("PRAGMA user_version = " + std::to_string(c.version)).c_str());
    }
    sqlite_db db = open_mail_database(out_fd, database_start::keep);
    EXPECT_EQ(query(db.get(), "PRAGMA user_version"), rows{{"5"}});
    EXPECT_EQ(query(db.get(), "select name from pragma_table_info('mails')"), c.columns);
    EXPECT_EQ(
        query(db.get(), select_every_column().c_str()),
        (rows{{"Ann", "ann@x", "m1", "Hi", "2022-12-31 23:00:00", "l", "NULL", "1", "0"},
              {"Bob", "bob@x", "m2", "Re: Hi", "2023-01-01 01:00:00", "l", "m1", "2", "0"},
              {"NULL", "deleted", "m3", "SPAM", "2023-01-05 12:00:00", "NULL", "NULL", "3", "1"}}));
    // The month counts are made from the rows already there, spam left out.
    EXPECT_EQ(query(db.get(), "select ym, count from summary order by ym"),
              (rows{{"2022-12", "1"}, {"2023-01", "1"}}));
    EXPECT_EQ(last_stored_number(db.get()), 3);
    // Every older layout gains the tables of threads and shown senders,
    // empty until the run fills them.
    EXPECT_EQ(query(db.get(), "select count(*) from thread_roots"), rows{{"0"}});
    EXPECT_EQ(query(db.get(), "select count(*) from mail_senders"), rows{{"0"}});
    EXPECT_EQ(query(db.get(), "select name, email from shown_mails where idx = 2"),
              (rows{{"Bob", "bob@x"}}));
  }
}

TEST_F(MailDatabase, ResetStartsFromAnEmptyDatabase) {
  {
    sqlite_db db = open_mail_database(out_fd, database_start::keep);
    exec(db.get(), "insert into mails (msgid, date, idx) values ('a', '2023-05-01 10:00:00', 7);");
    exec(db.get(), "create table leftover(x);");
  }
  sqlite_db db = open_mail_database(out_fd, database_start::afresh);
  EXPECT_EQ(query(db.get(), "select count(*) from mails"), rows{{"0"}});
  EXPECT_EQ(query(db.get(), "select count(*) from summary"), rows{{"0"}});
  EXPECT_EQ(query(db.get(), "select name from sqlite_master where name = 'leftover'"), rows{});
  exec(db.get(), "insert into mails (msgid, date, idx) values ('a', '2023-05-01 10:00:00', 1);");
  count_new_mails(db.get(), 1);
  EXPECT_EQ(query(db.get(), "select ym, count from summary"), (rows{{"2023-05", "1"}}));
  EXPECT_EQ(query(db.get(), "PRAGMA user_version"), rows{{"5"}});
}

TEST_F(MailDatabase, OpeningACurrentDatabaseWritesNothing) {
  {
    sqlite_db db = open_mail_database(out_fd, database_start::keep);
    exec(db.get(), "insert into mails (msgid, date, idx) values ('a', '2023-05-01 10:00:00', 1);");
  }
  const std::string before = db_bytes();
  open_mail_database(out_fd, database_start::keep).reset();
  EXPECT_EQ(db_bytes(), before);
}

TEST_F(MailDatabase, ColumnExistsMatchesExactNames) {
  sqlite_db db = raw();
  EXPECT_FALSE(column_exists(db.get(), "name"));  // no table yet
  exec(db.get(), "create table mails (name, \"e mail\", idx);");
  const std::pair<const char*, bool> cases[] = {
      {"name", true}, {"idx", true},    {"e mail", true}, {"Name", false},
      {"nam", false}, {"names", false}, {"", false},
  };
  for (const auto& [column, expected] : cases)
    EXPECT_EQ(column_exists(db.get(), column), expected) << column;
}

TEST_F(MailDatabase, MystrftimeFormatsStoredWallClockInTheCLocale) {
  struct format_case {
    const char* sql;
    const char* expected;
  };
  const format_case cases[] = {
      {"select mystrftime('%B %Y', 0)", "January 1970"},
      {"select mystrftime('%Y-%B', 1682899200)", "2023-May"},
      {"select mystrftime('%a, %d %b %Y %H:%M:%S UTC', strftime('%s', '2023-05-07 23:30:05'))",
       "Sun, 07 May 2023 23:30:05 UTC"},
      {"select mystrftime('%Y-%B', strftime('%s', '2024-02' || '-01'))", "2024-February"},
      {"select mystrftime('%H:%M', NULL)", "00:00"},
      {"select mystrftime('%Y', '86400')", "1970"},
      {"select mystrftime(NULL, 0)", "NULL"},
      {"select mystrftime('', 0)", ""},
      // 1,024 bytes do not fit the buffer with their terminating NUL.
      {"select mystrftime(printf('%.*c', 1023, 'x'), 0) = printf('%.*c', 1023, 'x')", "1"},
      {"select mystrftime(printf('%.*c', 1024, 'x'), 0)", ""},
  };
  // Whatever the process's time zone, the seconds are read with UTC rules.
  for (const char* tz : {"UTC", "XYZ-5", "ABC+11"}) {
    time_zone zone(tz);
    sqlite_db db = open_mail_database(out_fd, database_start::keep);
    for (const format_case& c : cases)
      EXPECT_EQ(query(db.get(), c.sql), rows{{c.expected}}) << tz << ": " << c.sql;
  }
  sqlite_db db = open_mail_database(out_fd, database_start::keep);
  sqlite_stmt stmt;
  EXPECT_FALSE(stmt.prepare(db.get(), "select mystrftime('%Y')"));
  EXPECT_FALSE(stmt.prepare(db.get(), "select mystrftime('%Y', 0, 1)"));
}

/// Runs `body` in a child that holds an exclusive lock on ".db" until the
/// body has returned, as a second run in the middle of its import would.
void with_database_locked(const std::function<void()>& body) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(done[1]);
    sqlite3* db = nullptr;
    if (sqlite3_open(".db", &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) != SQLITE_OK)
      _exit(2);
    if (write(ready[1], "x", 1) != 1) _exit(3);
    char c;
    while (read(done[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the locking child failed";
  body();
  close(done[1]);
  close(ready[0]);
  int status;
  waitpid(pid, &status, 0);
}

TEST_F(MailDatabase, UnusableDatabasesEndTheRunUntouched) {
  {
    sqlite_db db = open_mail_database(out_fd, database_start::keep);
    exec(db.get(), "BEGIN;");
    for (int i = 1; i <= 200; ++i)
      exec(db.get(),
           ("insert into mails (msgid, date, idx, subject) values ('m" + std::to_string(i) +
            "', '2023-05-01 10:00:00', " + std::to_string(i) + ", printf('%.500c', 's'));")
               .c_str());
    exec(db.get(), "COMMIT;");
  }
  const std::string good = db_bytes();
  ASSERT_GT(good.size(), 8 * 4096u);
  std::string schema_gone = good;
  schema_gone.replace(100, 4096 - 100, 4096 - 100, '\0');
  std::string pages_gone = good;
  for (size_t page = 1; page < good.size() / 4096; ++page)
    pages_gone.replace(page * 4096, 8, 8, '\xff');
  std::string newer = good;
  newer[63] = 6;  // user_version, big-endian at offset 60

  struct failure_case {
    const char* what;
    std::string bytes;
    const char* message;
    bool reset = false;
  };
  const failure_case cases[] = {
      {"not a database", std::string(4096, 'x'),
       "^[^:]+: Impossible to create table: 'file is not a database'\n$"},
      {"unreadable schema", schema_gone,
       "^[^:]+: Impossible to create table: 'database disk image is malformed'\n$"},
      {"damaged pages", pages_gone, "^[^:]+: invalid sql: database disk image is malformed\n$"},
      {"newer version", newer,
       "^[^:]+: DB migration failed: database version 6 is newer than 5\n$"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_db_bytes(c.bytes);
    EXPECT_EXIT(
        {
          sqlite_db db = open_mail_database(out_fd, database_start::keep);
          last_stored_number(db.get());
          _exit(0);
        },
        ::testing::ExitedWithCode(1), c.message);
    EXPECT_TRUE(db_bytes() == c.bytes);
    EXPECT_FALSE(fs::exists(root / ".db-journal"));
  }

  write_db_bytes(good);
  with_database_locked([&] {
    EXPECT_EXIT(open_mail_database(out_fd, database_start::keep), ::testing::ExitedWithCode(1),
                "^[^:]+: Impossible to create table: 'database is locked'\n$");
  });
  EXPECT_TRUE(db_bytes() == good);

  // A database that cannot be written: SQLite would open it read-only.
  ASSERT_EQ(chmod((root / ".db").c_str(), 0444), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 &&
            (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
          _exit(5);
        open_mail_database(out_fd, database_start::keep);
        _exit(0);
      },
      ::testing::ExitedWithCode(1),
      "^[^:]+: Unable to open or create sqlite database: Permission denied\n$");
  EXPECT_TRUE(db_bytes() == good);

  fs::remove(root / ".db");
  fs::create_directory(root / ".db");
  EXPECT_EXIT(open_mail_database(out_fd, database_start::keep), ::testing::ExitedWithCode(1),
              "^[^:]+: Unable to open or create sqlite database: Is a directory\n$");
}

// A program beside the runs reads an archive without changing a byte of
// it, and says why it cannot read one, without ending.
TEST_F(MailDatabase, ReadOnlyOpenReadsArchivesAndSaysWhyNot) {
  {
    sqlite_db db = open_mail_database(out_fd, database_start::keep);
    exec(db.get(), "insert into mails (msgid, date, idx) values ('m1', '2023-05-01 10:00:00', 1);");
  }
  const std::string good = db_bytes();
  std::string newer = good;
  newer[63] = 6;  // user_version, big-endian at offset 60
  std::string no_tables;
  {
    write_db_bytes("");
    sqlite_db db = raw();
    exec(db.get(), "create table other (x); insert into other values (1);");
  }
  no_tables = db_bytes();

  struct read_case {
    const char* what;
    std::optional<std::string> bytes;  // nullopt: no ".db"
    const char* error;                 // nullptr: readable
  };
  const read_case cases[] = {
      {"an archive", good, nullptr},
      {"no database", std::nullopt, "cannot read .db: No such file or directory"},
      {"not a database", std::string(4096, 'x'), "file is not a database"},
      {"another database", no_tables,
       "not an archive database: it lacks the tables of the mails and their months"},
      {"a newer version", newer, "database version 6 is newer than 5"},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root / ".db");
    if (c.bytes) write_db_bytes(*c.bytes);
    archive_reader reader = open_archive_read_only(out_fd, 0);
    EXPECT_EQ(reader.db == nullptr, c.error != nullptr);
    EXPECT_EQ(reader.missing, !c.bytes);
    EXPECT_EQ(reader.error, c.error ? c.error : "");
    if (reader.db) {
      EXPECT_EQ(query(reader.db.get(), "select idx from mails"), rows{{"1"}});
    }
    reader.db.reset();
    if (c.bytes) {
      EXPECT_TRUE(db_bytes() == *c.bytes);
    }
    EXPECT_FALSE(fs::exists(root / ".db-journal"));
  }

  // A FIFO or a directory in the place of ".db" is no archive, and opening
  // it must not wait for a writer that never comes.
  fs::remove(root / ".db");
  ASSERT_EQ(mkfifo((root / ".db").c_str(), 0644), 0);
  EXPECT_EQ(open_archive_read_only(out_fd, 0).error, "cannot read .db: not a regular file");
  fs::remove(root / ".db");
  fs::create_directory(root / ".db");
  EXPECT_EQ(open_archive_read_only(out_fd, 0).error, "cannot read .db: not a regular file");
  fs::remove(root / ".db");

  // A run holding the database: the reader waits as long as it was told,
  // then gives up with SQLite's word for it.
  write_db_bytes(good);
  with_database_locked([&] {
    archive_reader reader = open_archive_read_only(out_fd, 50);
    EXPECT_EQ(reader.db, nullptr);
    EXPECT_EQ(reader.error, "database is locked");
  });
  EXPECT_TRUE(db_bytes() == good);

  // A run killed in the middle of a transaction leaves a journal that only
  // a writer may roll back: the reader says so, and after the next run it
  // reads the archive as it was.
  const pid_t pid = fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(".db", &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "PRAGMA cache_size = 1; BEGIN; with recursive n(v) as (select 1 union "
                     "all select v + 1 from n where v < 200) insert into mails (msgid, idx, "
                     "subject) select 'x' || v, 1 + v, printf('%.500c', 's') from n;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      _exit(2);
    _exit(0);  // killed before it commits
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(root / ".db-journal"));
  EXPECT_EQ(open_archive_read_only(out_fd, 0).error,
            "a run that stopped midway left .db-journal; the next run rolls it back");
  open_mail_database(out_fd, database_start::keep).reset();
  archive_reader reader = open_archive_read_only(out_fd, 0);
  ASSERT_NE(reader.db, nullptr) << reader.error;
  EXPECT_EQ(query(reader.db.get(), "select idx from mails"), rows{{"1"}});
}

}  // namespace
