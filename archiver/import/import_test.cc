// The import of new mails into a real database file, from real mail files.

#include "import/import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "base/unique_fd.h"
#include "mailparse/mailparse.h"
#include "store/database_testing.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr const char* all_rows =
    "select name, email, msgid, subject, date, listid, reference, idx, spam from mails order by "
    "idx";

/// An output directory with the mail database, reached as the run reaches
/// it, and an archive directory to put numbered mail files in.
class ImportNewMails : public output_dir_test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
    open_charset_converters();
  }
  void SetUp() override {
    output_dir_test::SetUp();
    fs::create_directory(root / "archive");
    archive_fd.reset(open((root / "archive").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(archive_fd);
    db = open_mail_database(out_fd, database_start::keep);
    list.list_address = "dev@example.org";
  }
  void TearDown() override {
    db.reset();
    output_dir_test::TearDown();
  }

  /// Writes mail file `n`, last modified at file_time.
  void add_mail(int n, const std::string& text) const {
    const fs::path path = root / "archive" / std::to_string(n);
    std::ofstream(path, std::ios::binary) << text;
    const timespec times[2] = {{file_time, 0}, {file_time, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  /// 2025-05-01 00:00:00 UTC: the date of a mail that gives none.
  static constexpr time_t file_time = 1746057600;
  /// Imports `first` to `last`; returns what was printed on stderr.
  std::string import(uint64_t first, uint64_t last) {
    testing::internal::CaptureStderr();
    import_new_mails(db.get(), archive_fd.get(), list, run, first, last);
    return testing::internal::GetCapturedStderr();
  }

  void exec_sql(const char* sql) const {
    ASSERT_EQ(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
  }

  unique_fd archive_fd;
  sqlite_db db;
  list_context list;
  run_switches run;
};

TEST_F(ImportNewMails, StoresOneRowPerMail) {
  const std::string mails[] = {
      "From: \"Doe, John\" <jd@example.org>\nSubject: Hello\nMessage-ID: <m1@example.org>\n"
      "Date: Tue, 4 Mar 2025 10:00:00 +0100\nList-Id: Dev <dev.example.org>\n\nbody\n",
      "From: =?iso-8859-1?q?Ren=E9?= <r@example.org>\nSubject: Re: =?utf-8?Q?caf=C3=A9?=\n"
      "Message-ID: <m2@example.org> (by relay)\nReferences: <a@x> <m1@example.org>\n"
      "In-Reply-To: <c@x>\nDate: 4 Apr 2025 10:00:00 EST\n\nreply\n",
      "From: Ann <ann@example.org>\nSubject: private\nMessage-ID: <m3@example.org> (by relay)\n"
      "X-No-Archive: yes\nIn-Reply-To: <m1@example.org>\n"
      "Date: Tue, 4 Mar 2025 11:00:00 +0000\n\nsecret\n",
      "From: Spam <s@example.net>\nSubject: buy\nMessage-ID: <m4@example.net>\n"
      "X-No-Archive: SPAM\nDate: Tue, 4 Mar 2025 12:00:00 +0000\n\nbuy now\n",
      // No date: filed at the time its file was last modified.
      "Received: somewhere\n\nbody\n",
  };
  for (int i = 0; i < 5; ++i) add_mail(i + 1, mails[i]);
  EXPECT_EQ(import(1, 5), "");
  EXPECT_EQ(
      query(db.get(), all_rows),
      (rows{{"Doe, John", "jd@example.org", "m1@example.org", "Hello", "2025-03-04 09:00:00",
             "Dev <dev.example.org>", "NULL", "1", "0"},
            {"René ", "r@example.org", "m2@example.org", "Re: café", "2025-04-04 15:00:00", "NULL",
             "m1@example.org", "2", "0"},
            {"NULL", "deleted", "m3@example.org", "deleted (X-No-Archive)", "2025-03-04 11:00:00",
             "NULL", "m1@example.org", "3", "0"},
            {"NULL", "deleted", "m4@example.net", "SPAM", "2025-03-04 12:00:00", "NULL", "NULL",
             "4", "1"},
            {"NULL", "NULL", "NULL", "NULL", "2025-05-01 00:00:00", "NULL", "NULL", "5", "0"}}));
  EXPECT_EQ(query(db.get(), "select ym, count from summary order by ym"),
            (rows{{"2025-03", "2"}, {"2025-04", "1"}, {"2025-05", "1"}}));
  EXPECT_EQ(last_stored_number(db.get()), 5);

  // The next run starts after the highest number and finds nothing new.
  EXPECT_EQ(import(6, 5), "");
  EXPECT_EQ(query(db.get(), "select count(*) from mails"), rows{{"5"}});
}

TEST_F(ImportNewMails, SkipsMailsThatCannotBeReadWithTheirWarnings) {
  const std::string good = "From: a@example.org\nMessage-ID: <ok@x>\n\nbody\n";
  add_mail(1, good);
  // 2 is missing.
  add_mail(3, "");
  // A mail that is all header is a mail; one with no byte before a NUL is not.
  add_mail(4, "From: a@example.org\r\nMessage-ID: <all-header@x>\r\n");
  add_mail(5, "\0From: a@example.org\n\nbody\n"s);
  fs::create_directory(root / "archive" / "6");
  add_mail(7, " Subject: folded first\nMessage-ID: <seven@x>\n\nbody\n");
  add_mail(8, "From: b@example.org\nMessage-ID: <ok8@x>\n\n");
  EXPECT_EQ(import(1, 8),
            "import_test: mmap failed for mail (3): Invalid argument\n"
            "import_test: invalid mail (5)\n"
            "import_test: mmap failed for mail (6): No such device\n"
            "import_test: Malformed header for mail (7)\n");
  // The stray first line stops the header reading: mail 7 is stored empty.
  EXPECT_EQ(query(db.get(), "select idx, email, msgid, subject from mails order by idx"),
            (rows{{"1", "a@example.org", "ok@x", "NULL"},
                  {"4", "a@example.org", "all-header@x", "NULL"},
                  {"7", "NULL", "NULL", "NULL"},
                  {"8", "b@example.org", "ok8@x", "NULL"}}));

  run.verbose = true;
  EXPECT_EQ(import(2, 2),
            "import_test: Unable to open archive 2 skipping: No such file or directory\n");
}

TEST_F(ImportNewMails, VerboseReportsEachGapOnceWhetherTriedOrListed) {
  for (int n : {2, 3, 7}) add_mail(n, "Message-ID: <m" + std::to_string(n) + "@x>\n\nbody\n");
  run.verbose = true;
  const std::string gaps =
      "import_test: Unable to open archive 1 skipping: No such file or directory\n"
      "import_test: Unable to open archives 4 to 6 skipping: No such file or directory\n";
  // Ten numbers are tried one by one, ten million read from the directory.
  EXPECT_EQ(import(1, 10),
            gaps +
                "import_test: Unable to open archives 8 to 10 skipping: No such file or "
                "directory\n");
  EXPECT_EQ(query(db.get(), "select idx from mails order by idx"), (rows{{"2"}, {"3"}, {"7"}}));
  EXPECT_EQ(import(8, 10000000),
            "import_test: Unable to open archives 8 to 10000000 skipping: No such file or "
            "directory\n");
  exec_sql("delete from mails");
  EXPECT_EQ(import(1, 10000000),
            gaps +
                "import_test: Unable to open archives 8 to 10000000 skipping: No such file "
                "or directory\n");
  EXPECT_EQ(query(db.get(), "select idx from mails order by idx"), (rows{{"2"}, {"3"}, {"7"}}));
}

TEST_F(ImportNewMails, BadInputDoesNotStopTheRun) {
  const std::string huge(1 << 20, 'x');
  add_mail(1, "Subject: " + huge + "\nMessage-ID: <big@x>\n\nbody\n");
  add_mail(2, "Subject: =?x-unknown?Q?caf=E9?= =?utf-8?B?SGV*bG8=?= end\nMessage-ID: <enc@x>\n\n");
  add_mail(3, "Date: Tue, 4 Mar 99999 10:00:00 +0000\nMessage-ID: <y@x>\n\n");
  add_mail(4, "Message-ID: <nul@x>\n\nbody with \0 inside\n"s);
  add_mail(5, "From: \"unterminated <u@x\nMessage-ID: <<<>>>\nReferences: <<>>\n\n");
  EXPECT_EQ(import(1, 5), "import_test: invalid date, skipping: Tue, 4 Mar 99999 10:00:00 +0000\n");
  const rows stored = query(
      db.get(),
      "select idx, length(subject), msgid, date, email, name, reference from mails order by idx");
  EXPECT_EQ(stored,
            (rows{{"1", std::to_string(huge.size()), "big@x", "2025-05-01 00:00:00", "NULL", "NULL",
                   "NULL"},
                  {"2", "9", "enc@x", "2025-05-01 00:00:00", "NULL", "NULL", "NULL"},
                  {"3", "NULL", "y@x", "2025-05-01 00:00:00", "NULL", "NULL", "NULL"},
                  {"4", "NULL", "nul@x", "2025-05-01 00:00:00", "NULL", "NULL", "NULL"},
                  {"5", "NULL", "NULL", "2025-05-01 00:00:00", "u@x", "unterminated ", "NULL"}}));
  // The unknown charset's 8-bit byte becomes U+FFFD, the broken word is
  // dropped.
  EXPECT_EQ(query(db.get(), "select hex(subject) from mails where idx = 2"),
            rows{{"636166EFBFBD2020656E64"}});
}

TEST_F(ImportNewMails, HeaderBlocksAndBodiesAcrossTheFirstRead) {
  // The import reads the start of each file and reads on only while the
  // header block may go on: the empty line that ends it lands on either
  // side of the first read's end (16 KB), with either line end.
  struct boundary_case {
    size_t block;  // bytes before the empty line, its line end included
    const char* line_end;
  };
  const boundary_case cases[] = {{16382, "\n"}, {16383, "\n"},   {16384, "\n"},
                                 {16385, "\n"}, {16383, "\r\n"}, {16384, "\r\n"}};
  const std::string head = "Message-ID: <b@x>\nSubject: ";
  int n = 0;
  for (const boundary_case& c : cases) {
    const std::string eol = c.line_end;
    const size_t subject = c.block - head.size() - eol.size() - 1;
    std::string text = head + std::string(subject, 's') + eol;
    text.replace(12, 1, std::to_string(++n));  // ids of their own: <1@x>, ...
    add_mail(n, text + eol + "From: not-a-header@x\n\nbody\n");
  }
  // All header, longer than the first read, without a line end at its end.
  add_mail(++n, "Message-ID: <all@x>\nSubject: " + std::string(20000, 'a'));
  EXPECT_EQ(import(1, n), "");
  rows expected;
  for (int i = 0; i < n - 1; ++i) {
    const boundary_case& c = cases[i];
    const size_t length = c.block - head.size() - std::string(c.line_end).size() - 1;
    expected.push_back({std::to_string(i + 1), "NULL", std::to_string(length)});
  }
  expected.push_back({std::to_string(n), "NULL", "20000"});
  EXPECT_EQ(query(db.get(), "select idx, email, length(subject) from mails order by idx"),
            expected);

  // A stored id's later mails are compared by their whole bodies, far
  // beyond the first read: a copy is archived once, a mail that differs
  // only in its last byte gets an id of its own.
  const std::string big = "Message-ID: <big@x>\n\n" + std::string(100000, 'b') + "\n";
  std::string changed = big;
  changed[changed.size() - 2] = 'c';
  add_mail(n + 1, big);
  add_mail(n + 2, big);
  add_mail(n + 3, changed);
  const std::string first = std::to_string(n + 1);
  EXPECT_EQ(import(n + 1, n + 3), "import_test: mail (" + std::to_string(n + 2) + ") is mail (" +
                                      first + ") delivered again: archived once\n" +
                                      "import_test: mail (" + std::to_string(n + 3) +
                                      ") reuses the Message-ID of mail (" + first +
                                      "): stored as big@x <" + std::to_string(n + 3) + ">\n");
  EXPECT_EQ(query(db.get(), "select msgid from mails where msgid like 'big@x%' order by idx"),
            (rows{{"big@x"}, {"big@x <" + std::to_string(n + 3) + ">"}}));
}

TEST_F(ImportNewMails, DatabaseFailuresEndTheRunAndStoreNothing) {
  add_mail(1, "Message-ID: <a@x>\n\n");
  add_mail(2, "Message-ID: <b@x>\n\n");

  // Another connection holds the write lock: no busy timeout, the insert
  // fails at once. (A run's connection keeps the database locked from its
  // opening on; it lets go of it here so that the other one can take it.)
  ASSERT_EQ(sqlite3_exec(db.get(), "PRAGMA locking_mode = NORMAL; SELECT count(*) FROM mails;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(".db", &other), SQLITE_OK);
    const sqlite_db holder(other);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EXIT(import_new_mails(db.get(), archive_fd.get(), list, run, 1, 2),
                ::testing::ExitedWithCode(1),
                "^[^:]+: dev@example.org: impossible to insert the email: database is locked\n$");
    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  EXPECT_EQ(query(db.get(), "select count(*) from mails"), rows{{"0"}});

  // Within the caller's transaction the import commits nothing of its own:
  // the caller's rollback takes its mails back too.
  ASSERT_EQ(sqlite3_exec(db.get(), "BEGIN;", nullptr, nullptr, nullptr), SQLITE_OK);
  import_new_mails(db.get(), archive_fd.get(), list, run, 1, 2);
  EXPECT_EQ(query(db.get(), "select count(*) from mails"), rows{{"2"}});
  ASSERT_EQ(sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(query(db.get(), "select count(*) from mails"), rows{{"0"}});

  // A statement that cannot be prepared is named: here the first one the
  // import prepares, the reused ids' lookup by Message-ID.
  ASSERT_EQ(sqlite3_exec(db.get(), "DROP TABLE mails;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EXIT(import_new_mails(db.get(), archive_fd.get(), list, run, 1, 2),
              ::testing::ExitedWithCode(1),
              "^[^:]+: invalid sql \\(reused ids: by id\\): no such table: mails\n$");
}

}  // namespace
