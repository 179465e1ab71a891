/*
 * Stores small sets of mails through plain SQL, runs assign_thread_roots over them and compares
 * the whole thread_roots table, written out as one string. The tests cover a single run over many
 * thread shapes, one run against a run after every mail, and databases set back to an older
 * user_version and then reopened. Mails must be stored before the assigning call, which takes up
 * only those numbered above the highest mail that has a root.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "store/database_testing.h"
#include "store/store.h"

namespace {

// One stored mail: number, message id, reference (the parent id stored)
// and References ids joined by spaces (nullptr: none).
struct mail {
  int64_t idx;
  const char* msgid;
  const char* reference;
  const char* refs = nullptr;
};

class ThreadRoots : public output_dir_test {
 protected:
  // Writes a mail_chains row only when refs are given; without one, the parent id in
  // mails.reference still has to link the mail. The date is the same for every mail, so only the
  // numbers order them.
  void store(sqlite3* db, const mail& m) {
    sqlite_stmt insert;
    // A failing ASSERT returns from this helper alone: the test is marked failed, but its caller
    // goes on with the next line.
    ASSERT_TRUE(insert.prepare(db,
                               "insert into mails (msgid, reference, idx, date) values "
                               "(?1, ?2, ?3, '2023-05-01 10:00:00')"));
    insert.bind_text(1, m.msgid);
    insert.bind_text(2, m.reference);
    insert.bind_int64(3, m.idx);
    ASSERT_EQ(insert.step(), SQLITE_DONE) << sqlite3_errmsg(db);
    if (m.refs == nullptr) return;
    sqlite_stmt chain;
    ASSERT_TRUE(chain.prepare(db, "insert into mail_chains (idx, refs) values (?1, ?2)"));
    chain.bind_int64(1, m.idx);
    chain.bind_text(2, m.refs);
    ASSERT_EQ(chain.step(), SQLITE_DONE) << sqlite3_errmsg(db);
  }
  // The roots as "idx:root" words, by number.
  std::string roots(sqlite3* db) {
    std::string out;
    // A mail that got no root is missing from the string, so the comparison catches skipped mails
    // as well as wrong roots.
    for (const auto& row : query(db, "select idx, root from thread_roots order by idx"))
      out += (out.empty() ? "" : " ") + row[0] + ":" + row[1];
    return out;
  }
};

TEST_F(ThreadRoots, ThreadsOfEveryShape) {
  // Holds "id0 id1 ... id9999 g". Mail 2 finds root 1 through the final g and records the other
  // ids under it, so mail 3, which names only id5000, lands in thread 1 too. The cases keep a
  // pointer into this string, so it must not change after they are built.
  std::string long_chain;
  for (int i = 0; i < 10000; ++i) long_chain += "id" + std::to_string(i) + " ";
  long_chain += "g";
  // Roots follow from the ids met so far. With two threads joined, mail 3 names a (root 1) and b
  // (root 2): thread 2 is merged into 1, and mail 4, answering b, then gets root 1.
  struct {
    const char* what;
    std::vector<mail> mails;
    const char* roots;
  } cases[] = {
      {"replies and replies to replies",
       {{1, "a", nullptr}, {2, "b", "a"}, {3, "c", "b"}, {4, "d", nullptr}, {5, "e", "a"}},
       "1:1 2:1 3:1 4:4 5:1"},
      {"a reply to an id no other mail names starts a thread",
       {{1, "a", nullptr}, {2, "b", "nowhere"}},
       "1:1 2:2"},
      {"a mail answering itself", {{1, "a", "a"}, {2, "b", "a"}}, "1:1 2:1"},
      {"replies that came first share one thread with the mails they answer",
       {{1, "c", "b"}, {2, "d", "c"}, {3, "e", "b"}, {4, "b", "a"}, {5, "a", nullptr}},
       "1:1 2:1 3:1 4:1 5:1"},
      {"a cycle is one thread", {{1, "a", "b"}, {2, "b", "a"}, {3, "c", "b"}}, "1:1 2:1 3:1"},
      {"a mail without an id answers and is answered by none",
       {{1, nullptr, nullptr}, {2, nullptr, "x"}},
       "1:1 2:2"},
      {"a missing parent: the grandparent that References name holds the thread",
       {{1, "g", nullptr}, {2, "x", nullptr}, {3, "c", "p", "g p"}},
       "1:1 2:2 3:1"},
      {"replies to one missing mail share a thread, and its arrival keeps it",
       {{1, "a", "m", "m"}, {2, "x", nullptr}, {3, "b", "m", "m"}, {4, "m", nullptr}},
       "1:1 2:2 3:1 4:1"},
      {"a mail naming two threads joins them under the lower root",
       {{1, "a", nullptr}, {2, "b", nullptr}, {3, "c", "b", "a b"}, {4, "d", "b"}},
       "1:1 2:1 3:1 4:1"},
      {"ids that differ in case are other ids", {{1, "A", nullptr}, {2, "b", "a"}}, "1:1 2:2"},
      {"a chain of 10,000 ids",
       {{1, "g", nullptr}, {2, "x", "g", long_chain.c_str()}, {3, "y", "id5000", "id5000"}},
       "1:1 2:1 3:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases reuse the same numbers and ids, so each needs an empty database.
    sqlite_db db = open_mail_database(out_fd, database_start::afresh);
    for (const mail& m : c.mails) store(db.get(), m);
    assign_thread_roots(db.get());
    EXPECT_EQ(roots(db.get()), c.roots);
  }
}

TEST_F(ThreadRoots, OneRunOrManyGiveTheSameThreads) {
  const std::vector<mail> mails = {{1, "c", "b"},       {2, "x", nullptr},    {3, "d", "c"},
                                   {4, "b", "a"},       {5, "y", "x"},        {6, "a", "d"},
                                   {7, "z", "y"},       {8, "s", "s"},        {9, "w", "q"},
                                   {10, "v", "q", "q"}, {11, "q", "p", "o p"}};
  std::string at_once;
  // The id table is compared as well, because later runs look up their threads there: a difference
  // could leave these roots equal and still misplace the next mail.
  rows ids_at_once;
  {
    sqlite_db db = open_mail_database(out_fd, database_start::afresh);
    for (const mail& m : mails) store(db.get(), m);
    assign_thread_roots(db.get());
    at_once = roots(db.get());
    ids_at_once = query(db.get(), "select id, root from thread_ids order by id");
  }
  // The first database was closed at the end of the block above, before this one starts in the
  // same directory.
  sqlite_db db = open_mail_database(out_fd, database_start::afresh);
  for (const mail& m : mails) {
    store(db.get(), m);
    // Each call finds one new mail, so every link to an earlier mail has to come from the stored
    // tables.
    assign_thread_roots(db.get());
  }
  EXPECT_EQ(roots(db.get()), at_once);
  EXPECT_EQ(query(db.get(), "select id, root from thread_ids order by id"), ids_at_once);
  // c (1) answers b (4), which answers a (6), which answers d (3), which
  // answers c: a cycle, one thread under its lowest number. w (9) and v
  // (10) answer q, which arrives as 11.
  EXPECT_EQ(at_once, "1:1 2:2 3:1 4:1 5:2 6:1 7:2 8:8 9:9 10:9 11:9");
}

TEST_F(ThreadRoots, AVersionTwoDatabaseGetsItsThreadsOnItsFirstRun) {
  {
    sqlite_db db = open_mail_database(out_fd, database_start::afresh);
    for (const mail& m : {mail{1, "a", nullptr}, mail{2, "b", "a"}, mail{3, "c", "b"}})
      store(db.get(), m);
    // Without the table and with the older version number, the next open has to upgrade the
    // database and make the table again.
    ASSERT_EQ(sqlite3_exec(db.get(), "drop table thread_roots; PRAGMA user_version = 2;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  sqlite_db db = open_mail_database(out_fd, database_start::keep);
  EXPECT_EQ(query(db.get(), "select count(*) from mails"), rows{{"3"}});
  // Reopening only makes the table; the roots come from the assigning call below.
  EXPECT_TRUE(threads_unassigned(db.get()));
  assign_thread_roots(db.get());
  EXPECT_EQ(roots(db.get()), "1:1 2:1 3:1");
  EXPECT_FALSE(threads_unassigned(db.get()));
}

TEST_F(ThreadRoots, AVersionFourDatabaseReadsTheChainsOfItsRawMails) {
  // A version-4 database: threads by the parent id alone, no chains.
  temp_dir archive;
  // Files are named by mail number, the name under which fill_reference_chains looks them up. The
  // stream is a temporary, so the file is written out and closed when the statement ends.
  const auto raw = [&](int n, const std::string& head) {
    std::ofstream(archive.path() / std::to_string(n)) << head << "\n\nbody\n";
  };
  raw(1, "Message-ID: <g>");
  raw(2, "Message-ID: <c>\nReferences: <g> <p>\nIn-Reply-To: <p>");
  // The folded References and the swapped header order must give the same row as mail 2: the line
  // break and tab between the ids are trimmed off.
  raw(3, "Message-ID: <d>\nIn-Reply-To: <p>\nReferences:\n <g>\n\t<p>");
  // Mail 4's file is gone: its stored parent id stands in.
  {
    sqlite_db db = open_mail_database(out_fd, database_start::afresh);
    for (const mail& m :
         {mail{1, "g", nullptr}, mail{2, "c", "p"}, mail{3, "d", "p"}, mail{4, "e", "c"}})
      store(db.get(), m);
    // These are the roots that parent ids alone give: p is not stored, so mails 2 to 4 stay apart
    // from mail 1.
    ASSERT_EQ(sqlite3_exec(db.get(),
                           "drop table mail_chains; drop table thread_ids; "
                           "insert into thread_roots values (1, 1), (2, 2), (3, 2), (4, 2); "
                           "PRAGMA user_version = 4;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  sqlite_db db = open_mail_database(out_fd, database_start::keep, {}, archive.fd());
  // Mail 1 names no other id and so has no row. Mail 4 has only its stored parent id, c, with refs
  // null.
  EXPECT_EQ(query(db.get(), "select idx, refs, in_reply_to from mail_chains order by idx"),
            (rows{{"2", "g p", "p"}, {"3", "g p", "p"}, {"4", "NULL", "c"}}));
  EXPECT_EQ(query(db.get(), "PRAGMA user_version"), rows{{"5"}});
  // All four mails had roots before the upgrade, so this shows that the old ones were discarded.
  EXPECT_TRUE(threads_unassigned(db.get()));
  assign_thread_roots(db.get());
  // Mails 2 and 3 now reach g through their References, and mail 4 follows c into the same thread.
  EXPECT_EQ(roots(db.get()), "1:1 2:1 3:1 4:1");
}

}  // namespace
