/*
 * Stores mails in a fresh database, has their thread roots assigned and checks what thread_cache
 * and thread_tree_maker make of them. The order is the same in each test: store the mails, call
 * assign_thread_roots, then read through the cache, which finds threads by those roots. One test
 * reads trees as short words, one compares the cache's order with order_thread's, and one checks
 * where the window of a long thread falls.
 */
#include "pages/thread_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "pages/page_names.h"
#include "store/database_testing.h"
#include "store/store.h"

namespace {

class ThreadTree : public output_dir_test {
 protected:
  // Mail `idx` of May 2023 (minute `idx`), with a subject and References.
  void store(sqlite3* db, int64_t idx, const std::string& msgid, const std::string& subject,
             const char* refs) {
    // 1682935200 is 10:00 UTC on 1 May 2023, so mail 1 is dated 10:01 and mail 500 18:20 the same
    // day. ?3 is bound once and serves name, date and number. A failed ASSERT leaves this helper,
    // not the calling test.
    sqlite_stmt insert;
    ASSERT_TRUE(insert.prepare(db,
                               "insert into mails (name, email, msgid, subject, date, idx) values "
                               "('n' || ?3, 'e@x', ?1, ?2, datetime(1682935200 + 60 * ?3, "
                               "'unixepoch'), ?3)"));
    insert.bind_text(1, msgid.c_str());
    insert.bind_text(2, subject.c_str());
    insert.bind_int64(3, idx);
    ASSERT_EQ(insert.step(), SQLITE_DONE) << sqlite3_errmsg(db);
    // Without References the mail gets no mail_chains row at all, rather than one with an empty
    // chain.
    if (refs == nullptr) return;
    sqlite_stmt chain;
    ASSERT_TRUE(chain.prepare(db, "insert into mail_chains (idx, refs) values (?1, ?2)"));
    chain.bind_int64(1, idx);
    chain.bind_text(2, refs);
    ASSERT_EQ(chain.step(), SQLITE_DONE) << sqlite3_errmsg(db);
  }
  // The tree as "level:id[*][ subject]" words joined by ", "; a placeholder
  // as "level:<missing>".
  static std::string shown(const data_tree& tree) {
    std::string out;
    for (const data_tree& e : tree) {
      out += out.empty() ? "" : ", ";
      out += std::to_string(e["level"].get<int64_t>()) + ":";
      if (e.contains("missing")) {
        out += "<" + e["missing"].get<std::string>() + ">";
        // A placeholder carries just "level" and "missing", so the keys read below do not exist on
        // it.
        continue;
      }
      out += e["id"].get<std::string>();
      if (e["current"].get<bool>()) out += "*";
      if (e.contains("subject")) out += " " + e["subject"].get<std::string>();
    }
    return out;
  }
};

TEST_F(ThreadTree, PlaceholdersSubjectsAndTheCurrentMail) {
  sqlite_db db = open_mail_database(out_fd, database_start::afresh);
  store(db.get(), 1, "a", "Plan", nullptr);
  store(db.get(), 2, "b", "Re: Plan", "a");
  store(db.get(), 3, "c", "Re: Plan (new idea)", "a b");
  store(db.get(), 4, "d", "Re: Lost", "a m");  // under a, past the missing m
  store(db.get(), 5, "e", "Re: Other", "z");   // z missing: joins through nothing
  store(db.get(), 6, "f", "Re: Other", "a y");
  store(db.get(), 7, "g", "Re: x", "q");
  store(db.get(), 8, "h", "Re: x", "q");
  assign_thread_roots(db.get());
  thread_cache threads(db.get(), true);
  thread_tree_maker maker(threads);
  int64_t count = 0;
  // Starts as true so that the EXPECT_FALSE below proves tree() wrote it.
  bool cut = true;
  // Mail 2 shows no subject, since "Re: Plan" has its parent's topic. Mails 4 and 6 skip the
  // missing m and y and hang directly under a at level 1. Mail 5 is absent: its only reference is
  // the missing z, so nothing joins it to this thread, and the count is 5.
  EXPECT_EQ(shown(maker.tree(1, 3, count, cut)),
            "0:000000 Plan, 1:000001, 2:000002* Re: Plan (new idea), 1:000003 Re: Lost, "
            "1:000005 Re: Other");
  EXPECT_EQ(count, 5);
  EXPECT_FALSE(cut);
  // The missing q is named once, before the first of its two replies, and takes level 0, which
  // puts both replies at level 1.
  EXPECT_EQ(shown(maker.tree(7, 8, count, cut)), "0:<q>, 1:000006 Re: x, 1:000007* Re: x");
}

// The cache reads a thread in two passes, one chain at a time: its order is
// order_thread's over the whole thread read at once, through cycles, a mail
// naming itself and placeholders.
TEST_F(ThreadTree, TheCacheOrdersAsTheWholeThreadIsOrdered) {
  sqlite_db db = open_mail_database(out_fd, database_start::afresh);
  store(db.get(), 1, "a", "Plan", "c");  // a cycle: a under c, c under b, b under a
  store(db.get(), 2, "b", "Re: Plan", "a");
  store(db.get(), 3, "c", "Re: Plan", "b");
  store(db.get(), 4, "d", "Re: Plan", "d");  // names itself
  store(db.get(), 5, "e", "Re: again", "a m");
  store(db.get(), 6, "f", "Other", "m d");
  store(db.get(), 7, "g", "Re: lost", "x m");
  store(db.get(), 8, "h", "Re: lost", "y");
  store(db.get(), 9, "i", "Re: lost", "x i");
  assign_thread_roots(db.get());
  thread_cache threads(db.get(), true);
  thread_reader reader(db.get());
  sqlite_stmt roots;
  ASSERT_TRUE(roots.prepare(db.get(), "select distinct root from thread_roots"));
  while (roots.step() == SQLITE_ROW) {
    const int64_t root = roots.column_int64(0);
    SCOPED_TRACE(root);
    const std::vector<thread_mail> mails = reader.read(root);
    const std::vector<thread_place> places = order_thread(mails);
    const std::shared_ptr<const ordered_thread> t = threads.thread(root);
    // Fatal on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(t->entries.size(), places.size());
    for (size_t i = 0; i < places.size(); ++i) {
      const thread_entry& e = t->entries[i];
      // places[i].mail is an index into `mails`, which the reader returns in its own order; the
      // entries of the cache are already in thread order.
      EXPECT_EQ(e.idx, mails[places[i].mail].idx) << i;
      EXPECT_EQ(e.level, places[i].level) << i;
      // order_thread marks a mail without a parent by size_t(-1), so the cache's has_parent() is
      // brought to the same form. Parents are compared as places in thread order, not as mail
      // numbers.
      EXPECT_EQ(e.has_parent() ? e.parent : static_cast<size_t>(-1), places[i].parent) << i;
      EXPECT_EQ(t->place(e.idx), i);
      EXPECT_TRUE(e.has_row);
    }
  }
  // Both shared_ptrs live until the comparison is done, so two separately read threads could not
  // have the same address.
  EXPECT_EQ(threads.thread(1).get(), threads.thread(1).get());  // read once
}

TEST_F(ThreadTree, AWindowAroundTheCurrentMail) {
  sqlite_db db = open_mail_database(out_fd, database_start::afresh);
  // One transaction around the 500 mails spares a commit for each insert.
  ASSERT_EQ(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  store(db.get(), 1, "r", "Big", nullptr);
  // 499 direct replies to mail 1 and no placeholders: thread order is number order, and mail n
  // stands on line n - 1.
  for (int64_t i = 2; i <= 500; ++i) store(db.get(), i, "m" + std::to_string(i), "Re: Big", "r");
  assign_thread_roots(db.get());
  ASSERT_EQ(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  thread_cache threads(db.get(), true);
  thread_tree_maker maker(threads);
  int64_t count = 0;
  bool cut = false;
  for (const auto& [idx, first, current] :
       {std::tuple{1, 0, 0}, std::tuple{250, 149, 100}, std::tuple{500, 300, 199}}) {
    const data_tree tree = maker.tree(1, idx, count, cut);
    ASSERT_EQ(tree.size(), thread_tree_window);
    EXPECT_EQ(tree[0]["id"], page_stem(first + 1)) << idx;
    EXPECT_TRUE(tree[current]["current"].get<bool>()) << idx;
    EXPECT_EQ(count, 500);
    EXPECT_TRUE(cut);
  }
}

}  // namespace
