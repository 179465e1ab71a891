#include "store/sqlite_vfs.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/sqlite.h"
#include "base/testing.h"
#include "base/unique_fd.h"

namespace {

namespace fs = std::filesystem;

/// The replacements installed in SQLite's default file layer for an output
/// directory "out", called directly or through a connection; "outside" is
/// a directory beside it. SQLite's own functions come back when the test
/// ends.
class SqliteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    fs::create_directories(root / "out");
    fs::create_directories(root / "outside");
    out.reset(open((root / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(out);
    redirect_sqlite_files(out.get());
    vfs = sqlite3_vfs_find(nullptr);
    ASSERT_NE(vfs, nullptr);
  }
  void TearDown() override { vfs->xSetSystemCall(vfs, nullptr, nullptr); }
  template <typename F>
  F* call(const char* name) {
    return reinterpret_cast<F*>(vfs->xGetSystemCall(vfs, name));
  }

  temp_dir dir;
  fs::path root;
  unique_fd out;
  sqlite3_vfs* vfs = nullptr;
};

TEST_F(SqliteFiles, EveryNameIsItsBaseNameInTheOutputDirectory) {
  auto* open_fn = call<int(const char*, int, int)>("open");
  for (const char* path : {"/.db", "a/b/c", "plain"}) {
    SCOPED_TRACE(path);
    unique_fd fd(open_fn(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd) << std::strerror(errno);
    EXPECT_TRUE(fs::is_regular_file(root / "out" / fs::path(path).filename()));
  }
  errno = 0;
  EXPECT_EQ(open_fn("dir/", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);

  // "/" is SQLite's working directory: the output directory itself, which
  // it opens to sync a new journal's directory entry.
  unique_fd dir(open_fn("/", O_RDONLY | O_CLOEXEC, 0));
  ASSERT_TRUE(dir);
  struct stat a, b;
  ASSERT_EQ(fstat(dir.get(), &a), 0);
  ASSERT_EQ(fstat(out.get(), &b), 0);
  EXPECT_EQ(std::make_pair(a.st_dev, a.st_ino), std::make_pair(b.st_dev, b.st_ino));

  EXPECT_EQ(call<int(const char*, mode_t)>("mkdir")("/x/sub", 0755), 0);
  EXPECT_TRUE(fs::is_directory(root / "out" / "sub"));
  fs::create_symlink("plain", root / "out" / "link");
  struct stat st;
  ASSERT_EQ(call<int(const char*, struct stat*)>("stat")("/y/link", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(call<int(const char*, struct stat*)>("lstat")("/y/link", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(call<int(const char*, int)>("access")("/z/plain", R_OK | W_OK), 0);
  EXPECT_EQ(call<int(const char*, int)>("access")("/z/missing", F_OK), -1);
  EXPECT_EQ(call<int(const char*)>("unlink")("/q/plain"), 0);
  EXPECT_FALSE(fs::exists(root / "out" / "plain"));

  auto* getcwd_fn = call<char*(char*, size_t)>("getcwd");
  char buf[16] = "xxxxxxxxxxxxxxx";
  EXPECT_STREQ(getcwd_fn(buf, sizeof buf), "/");
  EXPECT_STREQ(getcwd_fn(buf, 2), "/");
  EXPECT_EQ(getcwd_fn(buf, 1), nullptr);
}

TEST_F(SqliteFiles, DatabaseAndJournalLandInTheOutputDirectory) {
  const fs::path cwd = root / "outside";
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(".db", &handle), SQLITE_OK);
  sqlite_db db(handle);
  ASSERT_EQ(sqlite3_exec(db.get(), "BEGIN; create table t(x); insert into t values (1);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_TRUE(fs::exists(root / "out" / ".db-journal"));
  ASSERT_EQ(sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
  db.reset();
  fs::current_path(before);
  EXPECT_TRUE(fs::is_regular_file(root / "out" / ".db"));
  EXPECT_FALSE(fs::exists(root / "out" / ".db-journal"));
  EXPECT_FALSE(fs::exists(cwd / ".db"));
  EXPECT_FALSE(fs::exists(cwd / ".db-journal"));
}

// A default file system whose calls cannot be replaced would put the
// database in the working directory: the run ends instead.
TEST_F(SqliteFiles, AFileSystemThatCannotBeRedirectedEndsTheRun) {
  EXPECT_EXIT(
      {
        static sqlite3_vfs plain = *sqlite3_vfs_find(nullptr);
        plain.zName = "plain";
        plain.iVersion = 2;
        plain.xSetSystemCall = nullptr;
        if (sqlite3_vfs_register(&plain, 1) != SQLITE_OK) _exit(5);
        redirect_sqlite_files(out.get());
        _exit(0);
      },
      ::testing::ExitedWithCode(1),
      "^[^:]+: Unable to open or create sqlite database: its file access cannot be redirected "
      "into the output directory\n$");
}

// SQLite is called from the run's threads (the search index's thread runs
// its tokenizer), so its mode must not be single-thread: there a connection
// asked to be serialized gets no mutex. The statement runs in a fresh
// process ("threadsafe" style), so the fixture's call is the one that
// initialises SQLite there.
TEST_F(SqliteFiles, SqliteKeepsItsMutexes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(
            ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
            nullptr);
        const bool serialized = rc == SQLITE_OK && sqlite3_db_mutex(db) != nullptr;
        sqlite3_close(db);
        std::exit(serialized ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
