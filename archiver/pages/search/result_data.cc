/*
 * Writes the JSON files from which search results are shown, one per chunk of consecutive mail
 * numbers. For each chunk asked for, the rows come from the database, while attachment names come
 * from the caller for mails numbered `taken_from` or higher and from the chunk's previous file for
 * those below. That file must therefore be read before it is overwritten.
 */
#include "pages/search/result_data.h"

#include <sys/stat.h>

#include <cinttypes>
#include <string>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "base/sqlite.h"
#include "base/stored_time.h"
#include "base/utf8.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/search/search_folder.h"

namespace {

// The attachment names that the result data file `name` lists, by mail;
// nothing when there is no such file or it is not one this program wrote.
attachment_names_by_mail names_in(int search_fd, const std::string& name) {
  // A row's first element is the mail number and its sixth the names; a row of five had none and
  // is skipped.
  attachment_names_by_mail out;
  const file_map file = map_file_at(search_fd, name.c_str(), empty_file::failure);
  if (file.failed != file_map::none) return out;
  const data_tree rows = data_tree::parse(file.view(), nullptr, false);
  if (!rows.is_array()) return out;
  for (const data_tree& row : rows) {
    if (!row.is_array() || row.size() < 6 || !row[0].is_number_integer() || !row[5].is_array())
      continue;
    std::vector<std::string>& names = out[row[0].get<int64_t>()];
    for (const data_tree& n : row[5])
      if (n.is_string()) names.push_back(n.get<std::string>());
  }
  return out;
}

}  // namespace

void write_result_chunks(sqlite3* db, int search_fd, const std::vector<int64_t>& chunks,
                         const attachment_names_by_mail& names, int64_t taken_from) {
  if (chunks.empty()) return;
  mkdirat(search_fd, "meta", 0755);  // usually there already; a failure shows below
  sqlite_stmt rows;
  prepare_or_die(rows, db, search_results_sql, "Invalid sql: %s");
  // No chunk has this folder, so the first one makes its own.
  int64_t folder = -1;
  for (int64_t c : chunks) {
    if (c / chunks_per_folder != folder) {
      folder = c / chunks_per_folder;
      mkdirat(search_fd, alloc_format("meta/%" PRId64, folder).c_str(), 0755);
    }
    const std::string name = alloc_format("meta/%" PRId64 "/%" PRId64 ".json", folder, c);
    // Only a chunk that holds mails taken in before has names to keep.
    const attachment_names_by_mail kept =
        c * chunk_mails < taken_from ? names_in(search_fd, name) : attachment_names_by_mail();
    // Chunk 3 asks for mails 48 to 63.
    rows.bind_int64(1, c * chunk_mails);
    rows.bind_int64(2, c * chunk_mails + chunk_mails - 1);
    data_tree list = data_tree::array();
    while (rows.step() == SQLITE_ROW) {
      const int64_t idx = rows.column_int64(0);
      const int64_t seconds = rows.column_int64(3);
      data_tree row = {idx, month_folder(seconds) + "/" + page_stem(idx),
                       shown_utf8(rows.column_text_or_empty(1)),
                       shown_utf8(rows.column_text_or_empty(2)),
                       format_stored_time(seconds, "%a, %d %b %Y")};
      // With `taken_from` 50, chunk 3 takes the names of 48 and 49 from its old file and those of
      // 50 onwards from `names`.
      const attachment_names_by_mail& from = idx < taken_from ? kept : names;
      if (const auto it = from.find(idx); it != from.end() && !it->second.empty())
        row.push_back(it->second);
      list.push_back(std::move(row));
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    rows.reset();
    // A chunk without rows is written too, as an empty list, replacing what its file held.
    write_whole_file(search_fd, name.c_str(), json_text(list) + "\n");
  }
}
