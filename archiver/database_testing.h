#pragma once
// Helpers of the tests that work on a real database file: an output
// directory reached as the run reaches it, and the rows of a query.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/dirs.h"
#include "base/sqlite.h"
#include "base/unique_fd.h"
#include "sandbox.h"

using rows = std::vector<std::vector<std::string>>;

/// Every row of `sql` on `db`, each column as text ("NULL" for NULL).
inline rows query(sqlite3* db, const char* sql) {
  sqlite_stmt stmt;
  EXPECT_TRUE(stmt.prepare(db, sql)) << sqlite3_errmsg(db);
  rows out;
  while (stmt.step() == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i)
      row.emplace_back(stmt.column_text(i).value_or("NULL"));
    out.push_back(std::move(row));
  }
  return out;
}

/// A fresh temporary directory `root` as the process-wide `output_fd`, with
/// SQLite's file access replaced so that ".db" and its journal land in it.
/// TearDown puts SQLite's own calls back and removes the directory.
class output_dir_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "archiver-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    out_fd.reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(out_fd);
    output_fd = out_fd.get();
    install_vfs_overrides();
  }
  void TearDown() override {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    vfs->xSetSystemCall(vfs, nullptr, nullptr);
    output_fd = -1;
    chmod(root.c_str(), 0700);
    std::filesystem::remove_all(root);
  }

  std::filesystem::path root;
  unique_fd out_fd;
};
