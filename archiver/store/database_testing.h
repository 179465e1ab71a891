#pragma once
// Helpers of the tests that work on a real database file: an output
// directory reached as the run reaches it, and the rows of a query.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "base/testing.h"
#include "store/sqlite_vfs.h"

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

/// A fresh temporary directory `root`, open as `out_fd`, with SQLite's
/// file access redirected into it, so that ".db" and its journal land
/// there. TearDown puts SQLite's own calls back; the directory goes with
/// the fixture.
class output_dir_test : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    out_fd = dir.fd();
    redirect_sqlite_files(out_fd);
  }
  void TearDown() override {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    vfs->xSetSystemCall(vfs, nullptr, nullptr);
  }

  temp_dir dir;
  std::filesystem::path root;
  int out_fd = -1;
};
