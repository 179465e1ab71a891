#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/testing.h"
#include "mail_import.h"

namespace {

class ListAppender : public ::testing::Test {
 protected:
  std::filesystem::path list() const { return dir_.path() / "list"; }

  // Adds `mails` through one appender and commits.
  void add(const std::vector<std::string>& mails, bool skip_known = false) {
    const unique_fd fd = open_list_dir(list().c_str());
    list_appender to(fd.get(), "list", {}, skip_known);
    for (const std::string& mail : mails) {
      to.begin();
      to.write(mail);
      to.finish("test");
    }
    to.commit();
  }

  temp_dir dir_;
};

TEST_F(ListAppender, MakesAMissingListAndKeepsWhatIsThere) {
  {
    const unique_fd fd = open_list_dir(list().c_str());
    list_appender to(fd.get(), "list", {"Widgets talk", "widgets@example.org"}, false);
  }
  EXPECT_EQ(read_file(list() / "index"), "0\n");
  EXPECT_EQ(read_file(list() / "desc"), "Widgets talk\n");
  EXPECT_EQ(read_file(list() / "control" / "listaddress"), "widgets@example.org\n");
  EXPECT_TRUE(std::filesystem::is_directory(list() / "archive"));

  add({"A: 1\n\none\n", "B: 2\n\ntwo\n"});
  const unique_fd fd = open_list_dir(list().c_str());
  list_appender again(fd.get(), "list", {"Other", "other@example.org"}, false);
  EXPECT_EQ(read_file(list() / "index"), "2\n");
  EXPECT_EQ(read_file(list() / "desc"), "Widgets talk\n");
  EXPECT_EQ(read_file(list() / "archive" / "2"), "B: 2\n\ntwo\n");
}

TEST_F(ListAppender, IndexRisesOnlyAtCommitAndUncountedFilesAreWrittenOver) {
  const unique_fd fd = open_list_dir(list().c_str());
  {
    list_appender to(fd.get(), "list", {}, false);
    to.begin();
    to.write("A: 1\n");
    EXPECT_EQ(to.finish("test"), mail_outcome::added);
    EXPECT_EQ(read_file(list() / "index"), "0\n");
    EXPECT_EQ(read_file(list() / "archive" / "1"), "A: 1\n");
    to.begin();
    to.write("B: half");
    // Left without a commit, as by a killed import.
  }
  EXPECT_EQ(read_file(list() / "index"), "0\n");
  add({"C: 3\n"});
  EXPECT_EQ(read_file(list() / "index"), "1\n");
  EXPECT_EQ(read_file(list() / "archive" / "1"), "C: 3\n");
  EXPECT_FALSE(std::filesystem::exists(list() / "archive" / "2"));
  EXPECT_FALSE(std::filesystem::exists(list() / ".import-claim"));
}

TEST_F(ListAppender, AKilledImportsFilesAreTakenOverEvenWhenFewerMailsFollow) {
  add({"A: 1\n"});
  {
    const unique_fd fd = open_list_dir(list().c_str());
    list_appender to(fd.get(), "list", {}, false);
    for (const char* mail : {"B: 2\n", "C: 3\n", "D: 4\n"}) {
      to.begin();
      to.write(mail);
      to.finish("test");
    }
    // Killed before its commit.
  }
  EXPECT_EQ(read_file(list() / ".import-claim"), "1\n");
  add({"E: 5\n"});
  EXPECT_EQ(read_file(list() / "index"), "2\n");
  EXPECT_EQ(read_file(list() / "archive" / "2"), "E: 5\n");
  // The killed import's other files are gone, so later imports find
  // nothing above "index" that is not theirs.
  EXPECT_FALSE(std::filesystem::exists(list() / "archive" / "3"));
  EXPECT_FALSE(std::filesystem::exists(list() / "archive" / "4"));
  add({"F: 6\n"});
  EXPECT_EQ(read_file(list() / "index"), "3\n");
}

TEST_F(ListAppender, KeepsFilesAboveIndexThatNoImportLeft) {
  struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;
    const char* message;
  } cases[] = {
      {"another program's delivery not counted yet",
       {{"index", "2\n"}, {"archive/1", "A\n"}, {"archive/2", "B\n"}, {"archive/3", "C\n"}},
       "list/archive/3 is above 'index' \\(2\\) and was not left by an import: raise 'index'"},
      {"mails under an index of 0",
       {{"index", "0\n"}, {"archive/1", "A\n"}, {"archive/9", "B\n"}},
       "list/archive/1 is above 'index' \\(0\\)"},
      {"a record that 'index' has moved past",
       {{"index", "2\n"}, {".import-claim", "1\n"}, {"archive/2", "B\n"}, {"archive/4", "D\n"}},
       "list/archive/4 is above 'index' \\(2\\)"},
      {"a record above a lowered 'index'",
       {{"index", "1\n"}, {".import-claim", "2\n"}, {"archive/1", "A\n"}, {"archive/2", "B\n"}},
       "list/archive/2 is above 'index' \\(1\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::filesystem::path list = dir.path() / "list";
    mkdir(list.c_str(), 0755);
    mkdir((list / "archive").c_str(), 0755);
    for (const auto& [name, content] : c.files) write_file(list / name, content);
    const unique_fd fd = open_list_dir(list.c_str());
    EXPECT_EXIT(
        {
          list_appender to(fd.get(), "list", {}, false);
          to.begin();
          to.write("New: 1\n");
          to.finish("test");
          to.commit();
        },
        ::testing::ExitedWithCode(1), c.message);
    for (const auto& [name, content] : c.files) {
      if (std::string_view(name) == ".import-claim") continue;
      EXPECT_EQ(read_file(list / name), content) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(list / "archive" / ".importing"));
  }
}

TEST_F(ListAppender, AFileAnotherProgramStoresMidwayIsNeverWrittenOver) {
  add({"A: 1\n"});
  const unique_fd fd = open_list_dir(list().c_str());
  EXPECT_EXIT(
      {
        list_appender to(fd.get(), "list", {}, false);
        to.begin();
        to.write("B: 2\n");
        to.finish("test");
        // Stored by a program that delivers without the lock.
        write_file(list() / "archive" / "3", "Other: 3\n");
        to.begin();
        to.write("C: 3\n");
        to.finish("test");
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "list/archive/3 appeared while importing, not from an import: another program delivers "
      "to the list; 1 mails added, the rest not");
  // The mail stored before it is counted; the other program's file is kept.
  EXPECT_EQ(read_file(list() / "index"), "2\n");
  EXPECT_EQ(read_file(list() / "archive" / "2"), "B: 2\n");
  EXPECT_EQ(read_file(list() / "archive" / "3"), "Other: 3\n");
  EXPECT_FALSE(std::filesystem::exists(list() / ".import-claim"));
  EXPECT_FALSE(std::filesystem::exists(list() / "archive" / ".importing"));
}

TEST_F(ListAppender, SkipsOnlyTheSameBytes) {
  const std::string mail = "Message-ID: <a@x>\n\nbody\n";
  add({mail, "Subject: no id\n\nx\n"});
  add({mail, "Message-ID: <a@x>\n\nother body\n", "Subject: no id\n\nx\n", "Subject: no id\n\ny\n",
       "Message-ID: <b@x>\n\nnew\n", "Message-ID: <b@x>\n\nnew\n"},
      true);
  EXPECT_EQ(read_file(list() / "index"), "5\n");
  EXPECT_EQ(read_file(list() / "archive" / "3"), "Message-ID: <a@x>\n\nother body\n");
  EXPECT_EQ(read_file(list() / "archive" / "4"), "Subject: no id\n\ny\n");
  EXPECT_EQ(read_file(list() / "archive" / "5"), "Message-ID: <b@x>\n\nnew\n");
  // Without -u a copy is a mail of its own.
  add({mail});
  EXPECT_EQ(read_file(list() / "archive" / "6"), mail);
}

TEST_F(ListAppender, RefusesWhatIsNoListAndAnIndexWithoutANumber) {
  struct {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // name, content; "/" ends a directory
    const char* message;
  } cases[] = {
      {"a folder holding an mbox", {{"lists.mbox", "From x\n"}}, "not a list directory"},
      {"mails without index",
       {{"archive/", ""}, {"archive/1", "A: 1\n"}, {"archive/7", "B\n"}},
       "holds mails up to 7 but 'index' is missing"},
      {"mails under an empty index",
       {{"archive/", ""}, {"archive/3", "A\n"}, {"index", ""}},
       "holds mails up to 3 but 'index' is empty"},
      {"index holding text",
       {{"archive/", ""}, {"index", "many\n"}},
       "list/index: failed to convert many into a mail number: invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir dir;
    const std::filesystem::path list = dir.path() / "list";
    mkdir(list.c_str(), 0755);
    for (const auto& [name, content] : c.files) {
      const std::string n = name;
      if (n.ends_with("/"))
        mkdir((list / n).c_str(), 0755);
      else
        write_file(list / n, content);
    }
    const unique_fd fd = open_list_dir(list.c_str());
    EXPECT_EXIT(list_appender(fd.get(), "list", {}, false), ::testing::ExitedWithCode(1),
                c.message);
  }
}

TEST_F(ListAppender, AnUnwritableListSaysSo) {
  mkdir(list().c_str(), 0755);
  mkdir((list() / "archive").c_str(), 0755);
  write_file(list() / "index", "0\n");
  chmod(dir_.path().c_str(), 0755);
  chmod(list().c_str(), 0555);
  const unique_fd fd = open_list_dir(list().c_str());
  // Root writes anywhere: the child that tries is then another user.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::abort();
        list_appender(fd.get(), "list", {}, false);
      },
      ::testing::ExitedWithCode(1),
      "Unable to create the lock list/.import-lock: Permission denied");
}

}  // namespace
