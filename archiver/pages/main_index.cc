/*
 * Gathers the archive's top page into one data tree and renders it as index.html: one query gives
 * the months and the sum of their mails, a second the newest mails, and links to the feed and
 * search pages are added where the theme has their templates.
 */
#include <err.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/sqlite.h"
#include "base/stored_time.h"
#include "pages/feed.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/page_tree.h"
#include "pages/pages.h"

namespace {

constexpr int newest_on_index = 10;

}  // namespace

void write_main_index(sqlite3* db, const list_context& list, page_renderer& pages) {
  // Seven is the most keys set below; the address, description, feed and search may be absent.
  data_tree context = object_with_room(7);
  if (list.list_address) context["mailinglist"] = *list.list_address;
  if (list.description) context["description"] = *list.description;

  sqlite_stmt stmt;
  prepare_or_die(stmt, db, main_index_sql, "invalid sql: %s");
  data_tree months = data_tree::array();
  uint64_t total = 0;
  while (stmt.step() == SQLITE_ROW) {
    data_tree month = object_with_room(3);
    month["msgs"] = std::string(stmt.column_text_or_empty(0));
    month["date"] = std::string(stmt.column_text_or_empty(2));
    month["href"] = std::string(stmt.column_text_or_empty(1));
    months.push_back(std::move(month));
    // Column 0 is read again as a number, so the total covers just the months listed: 12 and 30
    // give "42", no rows "0".
    total += static_cast<uint64_t>(stmt.column_int64(0));
  }
  context["month"] = std::move(months);
  context["total_mails"] = std::to_string(total);

  // The mails archived last, newest first, and the pages that find others.
  sqlite_stmt newest;
  prepare_or_die(newest, db, newest_mails_sql);
  newest.bind_int64(1, newest_on_index);
  data_tree mails = data_tree::array();
  while (newest.step() == SQLITE_ROW) {
    data_tree mail = object_with_room(5);
    mail["subject"] = std::string(newest.column_text_or_empty(3));
    const std::optional<std::string_view> name = newest.column_text(0);
    // Column 1 stands in only when column 0 has no value; a present but empty name stays empty.
    // The copy is needed because SQLite may reuse the column's memory at the next step.
    mail["name"] = std::string(name ? *name : newest.column_text_or_empty(1));
    const int64_t seconds = newest.column_int64(4);
    mail["date"] = stored_date_text(seconds);
    mail["folder"] = month_folder(seconds);
    mail["id"] = page_stem(newest.column_int64(5));
    mails.push_back(std::move(mail));
  }
  context["newest"] = std::move(mails);
  if (pages.has_template(template_file(page_kind::feed))) context["feed"] = feed_file;
  if (pages.has_template(template_file(page_kind::search))) context["search"] = "search.html";
  // The tree is moved away here, so every key must be set before this call.
  pages.render(std::move(context), template_file(page_kind::main_index), "index.html");
}
