// The statements of the page writers, planned against the real schema.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "base/unique_fd.h"
#include "pages/month_mails.h"
#include "pages/navigation.h"
#include "pages/page_sql.h"
#include "store/database_testing.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;

/// A database made by open_mail_database in an output directory of its
/// own, holding a few hundred mails over several months.
class PageQueries : public output_dir_test {
 protected:
  void SetUp() override {
    output_dir_test::SetUp();
    db = open_mail_database(out_fd, database_start::keep);
    sqlite_stmt insert;
    ASSERT_TRUE(insert.prepare(db.get(),
                               "insert into mails (name, email, msgid, subject, date, reference, "
                               "idx, spam) values ('n', 'e@x', ?1, 's', datetime(?2, 'unixepoch'), "
                               "?3, ?4, 0)"));
    ASSERT_EQ(sqlite3_exec(db.get(), "BEGIN;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 1; i <= 600; ++i) {
      // Appended, not "m" + std::string: g++ 12 warns falsely (-Wrestrict)
      // on that operator+ inlined at -O3.
      const std::string msgid = std::string("m").append(std::to_string(i));
      const std::string reference = std::string("m").append(std::to_string(i / 2));
      insert.bind_text(1, msgid.c_str());
      insert.bind_int64(2, 1672531200 + int64_t{i} * 40000);
      insert.bind_text(3, i > 1 ? reference.c_str() : nullptr);
      insert.bind_int64(4, i);
      ASSERT_EQ(insert.step(), SQLITE_DONE) << sqlite3_errmsg(db.get());
      insert.reset();
    }
    ASSERT_EQ(sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void TearDown() override {
    db.reset();
    output_dir_test::TearDown();
  }

  /// The details of the query plan of `sql` with ?1 bound to `arg`.
  std::vector<std::string> plan(const char* sql, const char* arg) {
    sqlite_stmt stmt;
    EXPECT_TRUE(stmt.prepare(db.get(), (std::string("EXPLAIN QUERY PLAN ") + sql).c_str()))
        << sqlite3_errmsg(db.get());
    if (arg != nullptr) stmt.bind_text(1, arg);
    std::vector<std::string> details;
    while (stmt.step() == SQLITE_ROW) details.emplace_back(stmt.column_text_or_empty(3));
    return details;
  }

  sqlite_db db;
};

// The cost of a run must follow the mails it adds and the months it
// rebuilds, not the size of the archive: no query of a mail page, of the
// page pass or of a month may read the whole mails table.
TEST_F(PageQueries, SearchAnIndexNotTheTable) {
  struct {
    const char* sql;
    const char* arg;
  } queries[] = {
      {mail_row_sql, "42"},         {mail_parent_sql, "m21"},
      {mail_replies_sql, "m21"},    {stored_numbers_sql.sql, "590"},
      {answered_mails_sql, "590"},  {months_sql, "590"},
      {month_names_sql, "42"},      {month_all_sql, "2023-05*"},
      {outside_parent_sql, "m21"},  {mail_by_number_sql, "42"},
      {prev_by_date_sql.sql, "42"}, {next_by_date_sql.sql, "42"},
      {date_walk_sql.sql, "42"},    {new_mails_sql.sql, "590"},
      {thread_mails_sql.sql, "42"}, {month_members_sql.sql, "2023-05*"},
      {shown_mail_sql.sql, "42"},   {thread_month_mails_sql.sql, "590"},
      {mail_month_sql.sql, "42"},   {month_numbers_sql.sql, "2023-05*"},
      {last_mail_sql, nullptr},     {search_mails_sql, "590"},
      {search_mail_sql, "590"},     {search_results_sql, "590"},
  };
  // The pages read mails as "mails", as "m" or through the view; no table
  // is read whole.
  for (const auto& q : queries) {
    SCOPED_TRACE(q.sql);
    const std::vector<std::string> details = plan(q.sql, q.arg);
    ASSERT_FALSE(details.empty());
    bool searches_mails = false;
    for (const std::string& d : details) {
      EXPECT_FALSE(d.starts_with("SCAN ")) << d;
      if (d.starts_with("SEARCH mails USING ") || d.starts_with("SEARCH m USING "))
        searches_mails = true;
    }
    EXPECT_TRUE(searches_mails);
  }
  // The thread table is searched by number, never read whole.
  for (const char* sql : {new_roots_sql.sql, thread_root_sql.sql}) {
    SCOPED_TRACE(sql);
    for (const std::string& d : plan(sql, "590")) EXPECT_FALSE(d.starts_with("SCAN ")) << d;
  }
}

// A statement that cannot be prepared ends the run: the pages' own
// statements say which one failed, the month's mails keep the message that
// the month indexes have always given.
TEST_F(PageQueries, UnpreparedStatementsEndTheRunSayingWhich) {
  struct {
    const char* dropped;
    void (*run)(sqlite3*);
    const char* message;
  } cases[] = {
      {"thread_roots", [](sqlite3* db) { find_thread_changes(db, 590); },
       "^[^:]+: invalid sql \\(page pass: new thread roots\\): no such table: thread_roots\n$"},
      {"thread_roots",
       [](sqlite3* db) {
         thread_cache threads(db, false);
         mail_navigator navigator(db, threads);
       },
       "^[^:]+: invalid sql \\(threads: mails of a thread\\): no such table: thread_roots\n$"},
      {"mails", [](sqlite3* db) { month_mails mails(db); },
       "^[^:]+: invalid sql: no such table: main.mails\n$"},
  };
  // Each table goes in a transaction rolled back after the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string drop = std::string("BEGIN; DROP TABLE ") + c.dropped + ";";
    ASSERT_EQ(sqlite3_exec(db.get(), drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EXIT(c.run(db.get()), ::testing::ExitedWithCode(1), c.message);
    ASSERT_EQ(sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
  }
}

// The newest mails, for the main index and the feed, are read backwards
// along the numbers' index: the first rows found are the ones wanted.
TEST_F(PageQueries, NewestMailsFollowTheNumbers) {
  for (const char* sql : {newest_mails_sql.sql, mails_above_sql.sql}) {
    SCOPED_TRACE(sql);
    const std::vector<std::string> details = plan(sql, "10");
    ASSERT_FALSE(details.empty());
    for (const std::string& d : details) {
      // The mails are walked backwards along the number's index; the
      // shown sender of each is one lookup by its key.
      const bool by_number = d.find("INDEX sqlite_autoindex_mails_2") != std::string::npos;
      const bool sender_by_key = d.find("SEARCH s USING INTEGER PRIMARY KEY") != std::string::npos;
      EXPECT_TRUE(by_number || sender_by_key) << d;
      EXPECT_EQ(d.find("TEMP B-TREE"), std::string::npos) << d;
    }
  }
}

// The main index reads the per-month counts only.
TEST_F(PageQueries, MainIndexReadsOnlyTheCounts) {
  for (const std::string& d : plan(main_index_sql, nullptr))
    EXPECT_EQ(d.find("mails"), std::string::npos) << d;
}

// The month pages order one read of the month's mails in C++: the orders
// must be the ones SQL gives the same rows, checked against SQL itself on
// names that differ only in case (ASCII and not), missing names, shown
// senders, equal dates, and rows stored out of number order (ties follow
// the date index, not the number).
TEST_F(PageQueries, MonthMailsOrderAsSqlOrders) {
  struct row {
    int64_t idx;
    const char* name;   // nullptr: NULL
    const char* email;  // nullptr: NULL
    const char* subject;
    const char* date;
    int spam;
  };
  const row rows[] = {
      {1010, "bob", "b@x", "s1", "2030-01-02 10:00:00", 0},
      {1004, "Alice", "a@x", "", "2030-01-02 10:00:00", 0},
      {1002, "alice", "a@x", nullptr, "2030-01-02 10:00:00", 0},
      {1007, "ALICE", "a@x", "s4", "2030-01-01 09:00:00", 0},
      {1001, nullptr, "zed@x", "s5", "2030-01-02 10:00:00", 0},
      {1003, nullptr, nullptr, "s6", "2030-01-02 10:00:00", 0},
      {1009, "\xc3\x89mile", "e@x", "s7", "2030-01-03 08:00:00", 0},
      {1008, "\xc3\xa9mile", "e@x", "s8", "2030-01-03 08:00:00", 0},
      {1005, "alice", "a@x", "s9", "2030-01-02 10:00:00", 0},
      {1006, "bob", "b@x", "spam", "2030-01-01 00:00:00", 1},
      {1011, "alicea", "a@x", "s10", "2030-01-01 09:00:00", 0},
      {1012, "Bob", "b@x", "s11", "2030-01-31 23:59:59", 0},
      {1013, "Al", "al@x", "s12", "2030-02-01 00:00:00", 0},  // another month
  };
  sqlite_stmt insert;
  ASSERT_TRUE(insert.prepare(db.get(),
                             "insert into mails (name, email, msgid, subject, date, idx, spam) "
                             "values (?1, ?2, 'x' || ?3, ?4, ?5, ?3, ?6)"));
  for (const row& r : rows) {
    insert.bind_text(1, r.name);
    insert.bind_text(2, r.email);
    insert.bind_int64(3, r.idx);
    insert.bind_text(4, r.subject);
    insert.bind_text(5, r.date);
    insert.bind_int64(6, r.spam);
    ASSERT_EQ(insert.step(), SQLITE_DONE) << sqlite3_errmsg(db.get());
    insert.reset();
  }
  // Mail 1005 is shown under the author the list named.
  ASSERT_EQ(sqlite3_exec(db.get(), "insert into mail_senders values (1005, NULL, 'q@x');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);

  auto sql_order = [&](const char* order_by) {
    sqlite_stmt stmt;
    const std::string sql =
        std::string(
            "select idx, ifnull(name, REPLACE(email, '@', '_at_')) as n from shown_mails "
            "where date glob '2030-01*' and spam = FALSE order by ") +
        order_by;
    EXPECT_TRUE(stmt.prepare(db.get(), sql.c_str())) << sqlite3_errmsg(db.get());
    std::vector<int64_t> idx;
    while (stmt.step() == SQLITE_ROW) idx.push_back(stmt.column_int64(0));
    return idx;
  };
  month_mails month(db.get());
  month.read("2030-01*");
  auto numbers = [&](const std::vector<size_t>& places) {
    std::vector<int64_t> idx;
    for (const size_t p : places) idx.push_back(month.mails()[p].idx);
    return idx;
  };
  std::vector<size_t> stored(month.mails().size());
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = i;

  EXPECT_EQ(numbers(stored), sql_order("date ASC"));
  EXPECT_EQ(numbers(month.by_date_then_name()), sql_order("date ASC, n COLLATE NOCASE ASC"));
  EXPECT_EQ(numbers(month.by_name_then_date()), sql_order("n COLLATE NOCASE ASC, date ASC"));
  ASSERT_EQ(month.mails().size(), 11u);  // neither the spam nor February's mail

  const month_mail* shown = month.find(1005);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->name, std::optional<std::string>("q_at_x"));
  const month_mail* empty = month.find(1004);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->subject, "");
  EXPECT_EQ(empty->shown_subject, "No subject");
  EXPECT_EQ(month.find(1003)->name, std::nullopt);
  EXPECT_EQ(month.find(1006), nullptr);  // spam
  EXPECT_EQ(month.find(1013), nullptr);  // another month
  month.read("2030-02*");
  ASSERT_EQ(month.mails().size(), 1u);
  EXPECT_EQ(month.find(1010), nullptr);
}

// One stored mail for the thread changes: number, day of May 2023,
// message id, reference ("" = none), References ids (nullptr = none).
struct dated_mail {
  int64_t idx;
  int day;
  const char* msgid;
  const char* reference;
  const char* refs = nullptr;
};

class ThreadChanges : public output_dir_test {};

TEST_F(ThreadChanges, OlderPagesThatNewMailsMove) {
  struct {
    const char* what;
    std::vector<dated_mail> mails;
    int64_t first_new;
    std::vector<int64_t> roots, merged, moved;
  } cases[] = {
      {"a reply to the middle of a thread moves the mails around it by date and in the thread",
       {{1, 1, "a", ""}, {2, 2, "b", "a"}, {3, 4, "c", "a"}, {4, 3, "d", "b"}},
       4,
       {1},
       {},
       {2, 3}},
      {"a reply at the end moves only the mail before it",
       {{1, 1, "a", ""}, {2, 2, "b", "a"}, {3, 3, "c", "b"}},
       3,
       {1},
       {},
       {2}},
      {"a mail that earlier replies answered heads their thread, which keeps its key",
       {{1, 2, "b", "a"}, {2, 3, "c", "b"}, {3, 9, "z", ""}, {4, 1, "a", ""}},
       4,
       {1},
       {},
       {1, 2}},
      {"a mail naming two threads takes the later into the earlier",
       {{1, 1, "a", ""}, {2, 2, "b", ""}, {3, 9, "z", ""}, {4, 3, "c", "b", "a b"}},
       4,
       {1},
       {2},
       {1, 2, 3}},
      {"a reply under a missing mail's placeholder moves the mail it follows",
       {{1, 1, "a", "m", "m"}, {2, 5, "z", ""}, {3, 2, "b", "m", "m"}},
       3,
       {1},
       {},
       {1, 2}},
      {"a new thread moves the mails next to it by date only",
       {{1, 1, "a", ""}, {2, 5, "b", "a"}, {3, 3, "x", ""}},
       3,
       {3},
       {},
       {1, 2}},
      {"a first run moves nothing", {{1, 1, "a", ""}, {2, 2, "b", "a"}}, 1, {1}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite_db db = open_mail_database(out_fd, database_start::afresh);
    sqlite_stmt insert;
    ASSERT_TRUE(insert.prepare(db.get(),
                               "insert into mails (msgid, reference, idx, date) values (?1, "
                               "NULLIF(?2, ''), ?3, printf('2023-05-%02d 10:00:00', ?4))"));
    for (const dated_mail& m : c.mails) {
      insert.bind_text(1, m.msgid);
      insert.bind_text(2, m.reference);
      insert.bind_int64(3, m.idx);
      insert.bind_int64(4, m.day);
      ASSERT_EQ(insert.step(), SQLITE_DONE) << sqlite3_errmsg(db.get());
      insert.reset();
      if (m.refs != nullptr) {
        sqlite_stmt chain;
        ASSERT_TRUE(chain.prepare(db.get(), "insert into mail_chains (idx, refs) values (?1, ?2)"));
        chain.bind_int64(1, m.idx);
        chain.bind_text(2, m.refs);
        ASSERT_EQ(chain.step(), SQLITE_DONE) << sqlite3_errmsg(db.get());
      }
      // Each earlier run gave its mails their threads.
      if (m.idx + 1 == c.first_new) assign_thread_roots(db.get());
    }
    assign_thread_roots(db.get());
    const thread_changes changes = find_thread_changes(db.get(), c.first_new);
    EXPECT_EQ(changes.roots, c.roots);
    EXPECT_EQ(changes.merged_roots, c.merged);
    EXPECT_EQ(changes.moved, c.moved);
  }
}

class MailNavigator : public output_dir_test {};

// The navigator walks along the dates while the mails come in date order
// and searches otherwise, and keeps a thread's places only until they are
// asked for: in any order of asking, each mail's neighbours are the ones
// the single queries and a navigator of its own find. The mails have equal
// dates, dates out of number order, a NULL date (in no date order), and
// threads that interleave.
TEST_F(MailNavigator, AnyOrderOfAskingFindsTheSameNeighbours) {
  struct {
    int64_t idx;
    const char* date;  // nullptr: NULL
    const char* msgid;
    const char* reference;  // nullptr: none
  } mails[] = {
      {1, "2023-05-01 10:00:00", "a", nullptr}, {2, "2023-05-01 11:00:00", "b", "a"},
      {3, "2023-05-01 11:00:00", "c", nullptr}, {4, "2023-04-30 09:00:00", "d", "a"},
      {5, "2023-05-02 08:00:00", "e", "c"},     {6, nullptr, "f", "b"},
      {7, "2023-05-01 11:00:00", "g", "b"},     {8, "2023-05-03 00:00:00", "h", "a"},
      {9, "2023-05-02 23:00:00", "i", "e"},     {10, "2023-05-04 00:00:00", "j", nullptr},
  };
  sqlite_db db = open_mail_database(out_fd, database_start::afresh);
  sqlite_stmt insert;
  ASSERT_TRUE(insert.prepare(db.get(),
                             "insert into mails (name, email, msgid, subject, date, reference, "
                             "idx) values ('n' || ?3, 'e@x', ?1, 's' || ?3, ?4, ?2, ?3)"));
  for (const auto& m : mails) {
    insert.bind_text(1, m.msgid);
    insert.bind_text(2, m.reference);
    insert.bind_int64(3, m.idx);
    insert.bind_text(4, m.date);
    ASSERT_EQ(insert.step(), SQLITE_DONE) << sqlite3_errmsg(db.get());
    insert.reset();
  }
  // Mail 5 is shown under the author the list named.
  ASSERT_EQ(sqlite3_exec(db.get(), "insert into mail_senders values (5, 'List', 'l@x');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  assign_thread_roots(db.get());

  auto one = [&](const char* sql, int64_t idx) {
    sqlite_stmt stmt;
    EXPECT_TRUE(stmt.prepare(db.get(), sql)) << sqlite3_errmsg(db.get());
    stmt.bind_int64(1, idx);
    return stmt.step() == SQLITE_ROW ? stmt.column_int64(0) : int64_t{0};
  };
  struct expected {
    mail_neighbours near;
    std::optional<std::string> next_subject;  // as mail_by_number_sql shows it
    std::optional<std::string> next_name;
  };
  std::vector<expected> want(std::size(mails) + 1);
  for (int64_t idx = 1; idx < static_cast<int64_t>(want.size()); ++idx) {
    thread_cache threads(db.get(), false);
    mail_navigator alone(db.get(), threads);
    expected& e = want[idx];
    e.near = alone.neighbours(idx);
    EXPECT_EQ(e.near.prev_by_date, one(prev_by_date_sql.sql, idx)) << idx;
    EXPECT_EQ(e.near.next_by_date, one(next_by_date_sql.sql, idx)) << idx;
    if (e.near.next_by_date == 0) continue;
    sqlite_stmt row;
    ASSERT_TRUE(row.prepare(db.get(), mail_by_number_sql));
    row.bind_int64(1, e.near.next_by_date);
    ASSERT_EQ(row.step(), SQLITE_ROW);
    e.next_name = std::string(row.column_text_or_empty(0));
    e.next_subject = std::string(row.column_text_or_empty(2));
  }
  // The walk and the threads are what the cases below differ in: mail 4
  // comes first by date, 6 in none, and 2, 3 and 7 share a date.
  EXPECT_EQ(want[4].near.next_by_date, 1);
  EXPECT_EQ(want[3].near.next_by_date, 7);
  EXPECT_EQ(want[6].near.prev_by_date, 0);
  EXPECT_EQ(want[6].near.next_by_date, 0);
  EXPECT_EQ(want[1].near.next_in_thread, 4);  // replies by date
  EXPECT_EQ(want[5].near.thread_root, 3);

  const std::vector<int64_t> orders[] = {
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},          // number order, as a first run
      {4, 1, 2, 3, 7, 5, 9, 8, 10},             // date order: one walk
      {10, 9, 8, 7, 6, 5, 4, 3, 2, 1},          // against it: a search each
      {1, 1, 2, 2, 3, 3, 4, 1, 2, 3, 7, 7, 5},  // asked again
      {5, 9, 6, 1, 4, 1, 2, 10, 3},             // mixed
  };
  for (const std::vector<int64_t>& order : orders) {
    thread_cache threads(db.get(), false);
    mail_navigator navigator(db.get(), threads);
    for (size_t i = 0; i < order.size(); ++i) {
      const int64_t idx = order[i];
      SCOPED_TRACE("mail " + std::to_string(idx) + " at " + std::to_string(i));
      const mail_neighbours got = navigator.neighbours(idx);
      const expected& e = want[idx];
      EXPECT_EQ(got.prev_by_date, e.near.prev_by_date);
      EXPECT_EQ(got.next_by_date, e.near.next_by_date);
      EXPECT_EQ(got.prev_in_thread, e.near.prev_in_thread);
      EXPECT_EQ(got.next_in_thread, e.near.next_in_thread);
      EXPECT_EQ(got.thread_root, e.near.thread_root);
      const sqlite_stmt* row = navigator.next_by_date_row();
      ASSERT_EQ(row != nullptr, e.near.next_by_date != 0);
      if (row == nullptr) continue;
      EXPECT_EQ(row->column_int64(3), e.near.next_by_date);
      EXPECT_EQ(row->column_text_or_empty(0), *e.next_name);
      EXPECT_EQ(row->column_text_or_empty(2), *e.next_subject);
    }
  }
}

}  // namespace
