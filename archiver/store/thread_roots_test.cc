#include <gtest/gtest.h>

#include <string>

#include "store/database_testing.h"
#include "store/store.h"

namespace {

// One stored mail: number, message id and reference (nullptr: none).
struct mail {
  int64_t idx;
  const char* msgid;
  const char* reference;
};

class ThreadRoots : public output_dir_test {
 protected:
  void store(sqlite3* db, const mail& m) {
    sqlite_stmt insert;
    ASSERT_TRUE(insert.prepare(db,
                               "insert into mails (msgid, reference, idx, date) values "
                               "(?1, ?2, ?3, '2023-05-01 10:00:00')"));
    insert.bind_text(1, m.msgid);
    insert.bind_text(2, m.reference);
    insert.bind_int64(3, m.idx);
    ASSERT_EQ(insert.step(), SQLITE_DONE) << sqlite3_errmsg(db);
  }
  // The roots as "idx:root" words, by number.
  std::string roots(sqlite3* db) {
    std::string out;
    for (const auto& row : query(db, "select idx, root from thread_roots order by idx"))
      out += (out.empty() ? "" : " ") + row[0] + ":" + row[1];
    return out;
  }
};

TEST_F(ThreadRoots, ThreadsOfEveryShape) {
  struct {
    const char* what;
    std::vector<mail> mails;
    const char* roots;
  } cases[] = {
      {"replies and replies to replies",
       {{1, "a", nullptr}, {2, "b", "a"}, {3, "c", "b"}, {4, "d", nullptr}, {5, "e", "a"}},
       "1:1 2:1 3:1 4:4 5:1"},
      {"a reply to an id no mail has starts a thread",
       {{1, "a", nullptr}, {2, "b", "nowhere"}},
       "1:1 2:2"},
      {"a mail answering itself", {{1, "a", "a"}, {2, "b", "a"}}, "1:1 2:1"},
      {"replies that came first join the mail they answer, with their own replies",
       {{1, "c", "b"}, {2, "d", "c"}, {3, "e", "b"}, {4, "b", "a"}, {5, "a", nullptr}},
       "1:5 2:5 3:5 4:5 5:5"},
      {"a cycle keeps the root it had",
       {{1, "a", "b"}, {2, "b", "a"}, {3, "c", "b"}},
       "1:1 2:1 3:1"},
      {"a mail without an id answers and is answered by none",
       {{1, nullptr, nullptr}, {2, nullptr, "x"}},
       "1:1 2:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite_db db = open_mail_database(out_fd, database_start::afresh);
    for (const mail& m : c.mails) store(db.get(), m);
    assign_thread_roots(db.get());
    EXPECT_EQ(roots(db.get()), c.roots);
  }
}

TEST_F(ThreadRoots, OneRunOrManyGiveTheSameThreads) {
  const std::vector<mail> mails = {{1, "c", "b"}, {2, "x", nullptr}, {3, "d", "c"},
                                   {4, "b", "a"}, {5, "y", "x"},     {6, "a", "d"},
                                   {7, "z", "y"}, {8, "s", "s"},     {9, "w", "q"}};
  std::string at_once;
  {
    sqlite_db db = open_mail_database(out_fd, database_start::afresh);
    for (const mail& m : mails) store(db.get(), m);
    assign_thread_roots(db.get());
    at_once = roots(db.get());
  }
  sqlite_db db = open_mail_database(out_fd, database_start::afresh);
  for (const mail& m : mails) {
    store(db.get(), m);
    assign_thread_roots(db.get());
  }
  EXPECT_EQ(roots(db.get()), at_once);
  // c (1) answers b (4), which answers a (6), which answers d (3), which
  // answers c: a cycle, rooted at b, the mail that took the first in.
  EXPECT_EQ(at_once, "1:4 2:2 3:4 4:4 5:2 6:4 7:2 8:8 9:9");
}

TEST_F(ThreadRoots, AVersionTwoDatabaseGetsItsThreadsOnItsFirstRun) {
  {
    sqlite_db db = open_mail_database(out_fd, database_start::afresh);
    for (const mail& m : {mail{1, "a", nullptr}, mail{2, "b", "a"}, mail{3, "c", "b"}})
      store(db.get(), m);
    ASSERT_EQ(sqlite3_exec(db.get(), "drop table thread_roots; PRAGMA user_version = 2;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  sqlite_db db = open_mail_database(out_fd, database_start::keep);
  EXPECT_EQ(query(db.get(), "select count(*) from mails"), rows{{"3"}});
  assign_thread_roots(db.get());
  EXPECT_EQ(roots(db.get()), "1:1 2:1 3:1");
}

}  // namespace
