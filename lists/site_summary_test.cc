#include "site_summary.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "base/sqlite.h"
#include "store/database_testing.h"
#include "store/store.h"

namespace {

/// Mail rows in a real archive database, as the import stores and counts
/// them.
class SiteSummary : public output_dir_test {
 protected:
  void SetUp() override {
    output_dir_test::SetUp();
    db = open_mail_database(out_fd, database_start::keep);
  }
  void TearDown() override {
    db.reset();
    output_dir_test::TearDown();
  }

  /// Stores `count` mails from number `first` on, one every `step` seconds
  /// from `start` (seconds of the stored wall clock).
  void add_mails(int64_t first, int64_t count, int64_t start, int64_t step,
                 const char* email = "e@example.org", int spam = 0) {
    sqlite_stmt insert;
    ASSERT_TRUE(insert.prepare(db.get(),
                               "insert into mails (name, email, msgid, subject, date, idx, spam) "
                               "values (NULL, ?1, ?2, ?3, datetime(?4, 'unixepoch'), ?5, ?6)"));
    ASSERT_EQ(sqlite3_exec(db.get(), "BEGIN;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int64_t i = first; i < first + count; ++i) {
      const std::string msgid = std::string("m").append(std::to_string(i));
      const std::string subject = std::string("subject ").append(std::to_string(i));
      insert.bind_text(1, email);
      insert.bind_text(2, msgid.c_str());
      insert.bind_text(3, subject.c_str());
      insert.bind_int64(4, start + (i - first) * step);
      insert.bind_int64(5, i);
      insert.bind_int64(6, spam);
      ASSERT_EQ(insert.step(), SQLITE_DONE) << sqlite3_errmsg(db.get());
      insert.reset();
    }
    count_new_mails(db.get(), first);
    ASSERT_EQ(sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  }

  /// The VM steps of one statement run to its end.
  int vm_steps(const char* sql) {
    sqlite_stmt stmt;
    EXPECT_TRUE(stmt.prepare(db.get(), sql)) << sqlite3_errmsg(db.get());
    while (stmt.step() == SQLITE_ROW) {
    }
    return sqlite3_stmt_status(stmt.get(), SQLITE_STMTSTATUS_VM_STEP, 0);
  }

  sqlite_db db;
};

// 2023-03-01 00:00:00 and one day, as strftime('%s') reads stored dates.
constexpr int64_t march_2023 = 1677628800;
constexpr int64_t day = 86400;

TEST_F(SiteSummary, CountsMonthsAndTheNewestMailThatHasAPage) {
  add_mails(1, 90, march_2023, day);  // March to May
  // Newer numbers, but a spam and an X-No-Archive mail: no page to show.
  add_mails(91, 1, march_2023 + 100 * day, 0, "deleted", 1);
  add_mails(92, 1, march_2023 + 100 * day, 0, "deleted", 0);

  data_tree entry = data_tree::object();
  std::string error;
  // The count is the site's own (its main index leaves the spam out).
  EXPECT_EQ(add_site_summary(db.get(), "../widgets/", entry, error), 91);
  EXPECT_EQ(entry.dump(), data_tree::parse(R"({
    "count": "91",
    "has_months": true,
    "first_month": {"date": "March 2023", "href": "../widgets/2023-March/index.html"},
    "last_month": {"date": "June 2023", "href": "../widgets/2023-June/index.html"},
    "has_newest": true,
    "newest": {"subject": "subject 90", "author": "e_at_example.org",
               "date": "Mon, 29 May 2023", "href": "../widgets/2023-May/000089.html"}
  })")
                              .dump());
}

TEST_F(SiteSummary, AnArchiveWithoutMailsHasACountOnly) {
  data_tree entry = data_tree::object();
  std::string error;
  EXPECT_EQ(add_site_summary(db.get(), "x/", entry, error), 0);
  EXPECT_EQ(entry.dump(), R"({"count":"0","has_months":false,"has_newest":false})");
}

// The page of all lists runs after every list's run: its queries must cost
// the same on an archive of 20,000 mails as on one of 20 in the same months.
TEST_F(SiteSummary, QueriesDoNotGrowWithTheMails) {
  add_mails(1, 20, march_2023, 360 * day / 20);
  const int small_months = vm_steps(site_months_sql);
  const int small_newest = vm_steps(site_newest_sql);
  add_mails(21, 20000, march_2023, 360 * day / 20000);
  EXPECT_EQ(vm_steps(site_months_sql), small_months);
  EXPECT_EQ(vm_steps(site_newest_sql), small_newest);
}

TEST(SiteLinks, RelativeLinksAndEscapedPaths) {
  struct link_case {
    const char* from;
    const char* to;
    const char* link;
  };
  const link_case cases[] = {
      {"/var/www/all", "/var/www/widgets", "../widgets/"},
      {"/var/www", "/var/www/widgets", "widgets/"},
      {"/var/www/widgets", "/var/www", "../"},
      {"/srv/a/b", "/var/www/x", "../../../var/www/x/"},
      {"/var/www", "/var/www", "./"},
      {"/", "/w", "w/"},
      {"/var/www/ab", "/var/www/a", "../a/"},
  };
  for (const link_case& c : cases) EXPECT_EQ(relative_link(c.from, c.to), c.link) << c.from;

  EXPECT_EQ(link_path("../a b/\"<x>\"/%/é/~x-y_z.0/"),
            "../a%20b/%22%3Cx%3E%22/%25/%C3%A9/~x-y_z.0/");
}

}  // namespace
