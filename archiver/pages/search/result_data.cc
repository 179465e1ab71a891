#include "pages/search/result_data.h"

#include <sys/stat.h>

#include <cinttypes>
#include <string>

#include "base/alloc_format.h"
#include "base/sqlite.h"
#include "base/stored_time.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/search/search_folder.h"

void write_result_chunks(sqlite3* db, int search_fd, const std::vector<int64_t>& chunks) {
  if (chunks.empty()) return;
  mkdirat(search_fd, "meta", 0755);  // usually there already; a failure shows below
  sqlite_stmt rows;
  prepare_or_die(rows, db, search_results_sql, "Invalid sql: %s");
  int64_t folder = -1;
  for (int64_t c : chunks) {
    if (c / chunks_per_folder != folder) {
      folder = c / chunks_per_folder;
      mkdirat(search_fd, alloc_format("meta/%" PRId64, folder).c_str(), 0755);
    }
    rows.bind_int64(1, c * chunk_mails);
    rows.bind_int64(2, c * chunk_mails + chunk_mails - 1);
    data_tree list = data_tree::array();
    while (rows.step() == SQLITE_ROW) {
      const int64_t idx = rows.column_int64(0);
      const int64_t seconds = rows.column_int64(3);
      list.push_back({idx, month_folder(seconds) + "/" + page_stem(idx),
                      std::string(rows.column_text_or_empty(1)),
                      std::string(rows.column_text_or_empty(2)),
                      format_stored_time(seconds, "%a, %d %b %Y")});
    }
    rows.reset();
    const std::string name = alloc_format("meta/%" PRId64 "/%" PRId64 ".json", folder, c);
    write_whole_file(search_fd, name.c_str(), json_text(list) + "\n");
  }
}
