/*
 * Runs the importers for mboxes, Maildirs and single mails on input written to a temporary
 * directory and compares the resulting list directory with the expected bytes, times and messages.
 * An import here goes in a fixed order: open the list, hand a list_appender to the importer,
 * commit, and only then read the index and archive/ back. Tests driven by a table take a fresh
 * directory for each row, so mail numbers start again at 1. The date parser and the Maildir order
 * are checked directly on strings, without any directory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/testing.h"
#include "mail_import.h"

namespace {

// A list directory in a temporary directory, and what was stored in it.
class Sources : public ::testing::Test {
 protected:
  // A fresh directory for each case of a table.
  void next_case() { dir_.emplace(); }
  std::filesystem::path list() const { return dir_->path() / "list"; }

  // Trusts the index for the count and reads archive/1 up to that number, so a result shows both
  // the order and the number of mails. A file numbered above the index goes unnoticed here.
  std::vector<std::string> stored() const {
    std::vector<std::string> mails;
    // stoll throws when the text does not begin with a number, so the index must hold one even
    // after an import that stored nothing; 0 then gives an empty vector.
    const int64_t index = std::stoll(read_file(list() / "index"));
    for (int64_t n = 1; n <= index; ++n)
      mails.push_back(read_file(list() / "archive" / std::to_string(n)));
    return mails;
  }

  // Imports `mbox` and gives what import_mbox returned.
  bool import_text(const std::string& mbox, mbox_quoting quoting = mbox_quoting::mboxrd) {
    write_file(dir_->path() / "mbox", mbox);
    const unique_fd fd(open((dir_->path() / "mbox").c_str(), O_RDONLY | O_CLOEXEC));
    const unique_fd list_fd = open_list_dir(list().c_str());
    // The last argument is skip_known: with false, a mail whose bytes are already in the list is
    // added again.
    list_appender to(list_fd.get(), "list", {}, false);
    const bool ok = import_mbox(fd.get(), "mbox", quoting, to);
    to.commit();
    return ok;
  }

  // Built in place so that a test with a single import has its directory without calling
  // next_case().
  std::optional<temp_dir> dir_{std::in_place};
};

TEST_F(Sources, MboxMailsAreTheBytesBetweenSeparators) {
  // Longer than the reader's buffer of 65536 bytes. As a body line it arrives as three full pieces
  // (196608 bytes) and a last one of 3393, line feed included; only the first may be taken for a
  // separator or a quoted line.
  const std::string long_line(200000, 'x');
  struct {
    const char* what;
    std::string mbox;
    // A blank line is held back until the next line decides: a separator or the end of the file
    // drops it, anything else writes it first. After "body" with two blank lines, the second one
    // releases the first and is itself dropped, so one stays.
    std::vector<std::string> mails;
  } cases[] = {
      {"two mails, the blank line before the next separator dropped",
       "From a Mon Jan  1 00:00:00 2024\nA: 1\n\nbody\n\nFrom b Mon Jan  1 00:00:00 2024\nB: "
       "2\n\nx\n",
       {"A: 1\n\nbody\n", "B: 2\n\nx\n"}},
      {"blank lines before the first separator, one blank at the end dropped",
       "\n\nFrom a x\nA: 1\n\nbody\n\n",
       {"A: 1\n\nbody\n"}},
      {"two blank lines at the end: one stays",
       "From a x\nA: 1\n\nbody\n\n\n",
       {"A: 1\n\nbody\n\n"}},
      {"CRLF kept, a CRLF blank line is a separator's too",
       "From a x\r\nA: 1\r\n\r\nbody\r\n\r\nFrom b x\r\nB: 2\r\n\r\ny\r\n",
       {"A: 1\r\n\r\nbody\r\n", "B: 2\r\n\r\ny\r\n"}},
      {"a From line not after a blank line stays in the mail",
       "From a x\nA: 1\n\nline\nFrom me to you\n",
       {"A: 1\n\nline\nFrom me to you\n"}},
      {"mboxrd unquotes one level of every quoted From line",
       "From a x\nA: 1\n\n>From x\n>>From y\n>Fromage\n> From z\n",
       {"A: 1\n\nFrom x\n>From y\n>Fromage\n> From z\n"}},
      {"a line longer than the buffer, then a quoted line",
       "From a x\nA: 1\n\n" + long_line + "\n>From q\n",
       {"A: 1\n\n" + long_line + "\nFrom q\n"}},
      {"a separator longer than the buffer is left out whole",
       "From " + long_line + "\nA: 1\n\nb\n",
       {"A: 1\n\nb\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    next_case();
    EXPECT_TRUE(import_text(c.mbox));
    EXPECT_EQ(stored(), c.mails);
  }
}

// In mboxo exactly one '>' marks a quoted line, so ">>From y" keeps both of its own, where mboxrd
// would remove one.
TEST_F(Sources, MboxoUnquotesOnlyOneLevel) {
  EXPECT_TRUE(import_text("From a x\nA: 1\n\n>From x\n>>From y\n", mbox_quoting::mboxo));
  EXPECT_EQ(stored(), std::vector<std::string>{"A: 1\n\nFrom x\n>>From y\n"});
}

TEST_F(Sources, BadMboxesSayWhatAndStoreOnlyWholeMails) {
  struct {
    const char* what;
    std::string mbox;
    std::vector<std::string> mails;
    const char* message;
  } cases[] = {
      {"no From line", "Subject: hi\n\nbody\n", {}, "not an mbox"},
      {"empty file", "", {}, "not an mbox"},
      {"last mail cut short",
       "From a x\nA: 1\n\nb\n\nFrom b x\nB: 2\n\ncut",
       {"A: 1\n\nb\n"},
       "mail at line 6: cut short"},
      {"an empty mail between two",
       "From a x\n\nFrom b x\nB: 2\n",
       {"B: 2\n"},
       "mail at line 1: an empty mail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    next_case();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(import_text(c.mbox));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
    EXPECT_EQ(stored(), c.mails);
    // Looks one number past the expected mails, where stored() does not: a discarded or empty mail
    // must not leave a file behind under the next number.
    EXPECT_FALSE(std::filesystem::exists(list() / "archive" / std::to_string(c.mails.size() + 1)));
  }
}

TEST(FromLineTime, TheDateAtTheEndAsUtc) {
  const struct {
    const char* line;
    std::optional<time_t> time;
  } cases[] = {
      {"From ann@example.org Mon Jan  1 00:00:00 2024\n", 1704067200},
      {"From ann at example.org  Tue Feb 29 13:05:09 2000\r\n", 951829509},
      {"From MAILER-DAEMON Fri Dec 31 23:59:59 1999", 946684799},
      {"From ann@example.org\n", std::nullopt},
      {"From ann@example.org Mon Jan  1 00:00:00 2024 +0100\n", std::nullopt},
      {"From x Mon Jan 41 00:00:00 2024\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<struct timespec> got = from_line_time(c.line);
    EXPECT_EQ(got ? std::optional<time_t>(got->tv_sec) : std::nullopt, c.time) << c.line;
  }
}

TEST_F(Sources, StoredFilesKeepTheDeliveryTime) {
  EXPECT_TRUE(import_text("From a Mon Jan  1 00:00:00 2024\nA: 1\n\nFrom b no date\nB: 2\n"));
  struct stat st;
  ASSERT_EQ(stat((list() / "archive" / "1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1704067200);
  ASSERT_EQ(stat((list() / "archive" / "2").c_str(), &st), 0);
  // "From b no date" gives no time, so finish() gets a null pointer and the file is not dated like
  // the mail before it. The exact time is unknown here, hence only a lower bound.
  EXPECT_GT(st.st_mtim.tv_sec, 1704067200);

  const std::filesystem::path md = dir_->path() / "md";
  std::filesystem::create_directories(md / "cur");
  write_file(md / "cur" / "1.M1P1.h", "C: 3\n");
  // The first element is the access time, left alone by UTIME_OMIT; the second is the modification
  // time, which the import passes on with its nanoseconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {951829509, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (md / "cur" / "1.M1P1.h").c_str(), times, 0), 0);
  const unique_fd md_fd(open(md.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const unique_fd list_fd = open_list_dir(list().c_str());
  list_appender to(list_fd.get(), "list", {}, false);
  EXPECT_TRUE(import_maildir(md_fd.get(), "md", to));
  to.commit();
  ASSERT_EQ(stat((list() / "archive" / "3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 951829509);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

// Names compare up to the ':' first, with runs of digits taken as numbers, so M2 comes before M10
// and ":2,S" does not matter. Trying all pairs, a name with itself included, also checks the
// strict order that std::sort requires.
TEST(MaildirOrder, TimeStampThenTheRestByTheirNumbers) {
  const std::vector<std::string> ordered = {
      "999.M1P1.host",      "1000.M2P1.host:2,S",      "1000.M10P1.host",
      "1000.M10P2.host:2,", "1700000000.12345_1.host", "1700000000.12345_10.host",
      "no-time-stamp",
  };
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(maildir_delivery_before(ordered[i], ordered[j]), i < j)
          << ordered[i] << " / " << ordered[j];
}

TEST_F(Sources, MaildirTakesCurAndNewInOrderAndLeavesTmpAlone) {
  const std::filesystem::path md = dir_->path() / "md";
  // The empty suffix comes first because it makes "md" itself, the parent of the other three.
  for (const char* sub : {"", "/cur", "/new", "/tmp"}) mkdir((md.string() + sub).c_str(), 0755);
  write_file(md / "new" / "300.M1P1.h", "C: 3\r\n\r\nthird\r\n");
  write_file(md / "cur" / "100.M1P1.h:2,S", "A: 1\n\nfirst\n");
  // A Maildir file is copied byte for byte, so a "From " line after a blank one neither splits the
  // mail nor is dropped.
  write_file(md / "new" / "200.M1P1.h", "B: 2\n\nFrom here\n");
  write_file(md / "cur" / ".hidden", "X: x\n");
  write_file(md / "tmp" / "150.M1P1.h", "half writ");
  const unique_fd md_fd(open(md.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  {
    const unique_fd list_fd = open_list_dir(list().c_str());
    list_appender to(list_fd.get(), "list", {}, false);
    EXPECT_TRUE(import_maildir(md_fd.get(), "md", to));
    to.commit();
  }
  EXPECT_EQ(stored(), (std::vector<std::string>{"A: 1\n\nfirst\n", "B: 2\n\nFrom here\n",
                                                "C: 3\r\n\r\nthird\r\n"}));

  // An empty file and a directory are said and left out; the rest goes on.
  write_file(md / "new" / "400.M1P1.h", "");
  // A directory can be opened with O_RDONLY, so it is the check of the file type after fstat that
  // reports it.
  mkdir((md / "new" / "500.M1P1.h").c_str(), 0755);
  write_file(md / "new" / "600.M1P1.h", "D: 4\n");
  testing::internal::CaptureStderr();
  const unique_fd list_fd = open_list_dir(list().c_str());
  // Now skip_known is true: the three mails of the first import are met again and skipped, which
  // alone would not make the import return false. Only 600.M1P1.h is new, and it becomes the
  // fourth mail.
  list_appender to(list_fd.get(), "list", {}, true);
  EXPECT_FALSE(import_maildir(md_fd.get(), "md", to));
  to.commit();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("md/new/400.M1P1.h: an empty mail"), std::string::npos) << said;
  EXPECT_NE(said.find("md/new/500.M1P1.h: not a regular file"), std::string::npos) << said;
  EXPECT_NE(said.find("md/cur/100.M1P1.h:2,S: already in the list as archive/1"), std::string::npos)
      << said;
  EXPECT_EQ(stored().size(), 4u);
  EXPECT_EQ(stored().back(), "D: 4\n");
}

// Only a first line that starts with "From " is dropped, in full even when it spans two pieces of
// the buffer, as the one of 100005 bytes does. Later "From " lines stay and ">From " is not
// unquoted, since a single mail has no mbox quoting to undo.
TEST_F(Sources, OneMailLosesItsEnvelopeLineOnly) {
  struct {
    std::string input;
    std::string mail;
  } cases[] = {
      {"From sender@example.com Mon Jan  1 00:00:00 2024\nA: 1\n\nFrom x\n", "A: 1\n\nFrom x\n"},
      {"A: 1\r\n\r\n>From x\r\n", "A: 1\r\n\r\n>From x\r\n"},
      {"From " + std::string(100000, 'e') + "\nA: 1\n", "A: 1\n"},
  };
  for (const auto& c : cases) {
    next_case();
    write_file(dir_->path() / "in", c.input);
    const unique_fd fd(open((dir_->path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
    const unique_fd list_fd = open_list_dir(list().c_str());
    list_appender to(list_fd.get(), "list", {}, false);
    EXPECT_TRUE(import_one_mail(fd.get(), "in", to));
    to.commit();
    EXPECT_EQ(stored(), std::vector<std::string>{c.mail});
  }
}

}  // namespace
