#include <err.h>

#include <string>
#include <utility>

#include "base/sqlite.h"
#include "pages/page_sql.h"
#include "pages/pages.h"

void write_main_index(sqlite3* db, const list_context& list, page_renderer& pages) {
  data_tree context = data_tree::object();
  if (list.list_address) context["mailinglist"] = *list.list_address;
  if (list.description) context["description"] = *list.description;

  sqlite_stmt stmt;
  prepare_or_die(stmt, db, main_index_sql, "invalid sql: %s");
  data_tree months = data_tree::array();
  uint64_t total = 0;
  while (stmt.step() == SQLITE_ROW) {
    data_tree month = data_tree::object();
    month["msgs"] = std::string(stmt.column_text_or_empty(0));
    month["date"] = std::string(stmt.column_text_or_empty(2));
    month["href"] = std::string(stmt.column_text_or_empty(1));
    months.push_back(std::move(month));
    total += static_cast<uint64_t>(stmt.column_int64(0));
  }
  context["month"] = std::move(months);
  context["total_mails"] = std::to_string(total);
  pages.render(std::move(context), "main_index.tpl", "index.html");
}
