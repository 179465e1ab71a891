#include <err.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <unordered_set>
#include <utility>

#include "base/fd_io.h"
#include "base/rewrite_file.h"
#include "base/sqlite.h"
#include "base/stored_time.h"
#include "base/unique_fd.h"
#include "pages/month_threads.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/page_tree.h"
#include "pages/pages.h"
#include "pages/read_transaction.h"
#include "pages/thread.h"

namespace {

// The two flat pages of a month, in the order they are written.
struct sorted_index {
  const char* sql;
  const char* page_name;
  const char* template_name;
  bool newest_first;  // the page also gets its mails newest first
};
constexpr sorted_index sorted_index_table[] = {
    {month_by_date_sql, "date", "monthly_by_date_index.tpl", true},
    {month_by_author_sql, "author", "monthly_by_author_index.tpl", false},
};

struct month {
  std::string pattern;  // GLOB pattern on the stored date, 2023-05*
  std::string label;    // May 2023
  std::string folder;   // 2023-May
};

std::string text_column(const sqlite_stmt& stmt, int i) {
  return std::string(stmt.column_text_or_empty(i));
}

std::optional<std::string> optional_text_column(const sqlite_stmt& stmt, int i) {
  const std::optional<std::string_view> text = stmt.column_text(i);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The keys that every month page has, with room for its two lists.
data_tree month_context(const list_context& list, const month& m) {
  data_tree context = object_with_room(5);
  if (list.list_address) context["mailinglist"] = *list.list_address;
  if (list.description) context["description"] = *list.description;
  context["sub_description"] = m.label;
  return context;
}

// Columns 0 to 4 of a month-mails or outside-parent row.
thread_node node_from_row(const sqlite_stmt& row) {
  thread_node node;
  node.subject = optional_text_column(row, 0);
  node.name = text_column(row, 1);
  node.idx = row.column_int64(2);
  node.date = row.column_int64(3);
  node.msgid = optional_text_column(row, 4);
  return node;
}

// The message-id table's capacity: four times the month's mail count, or
// 1,024 when the count cannot be had.
size_t table_capacity(sqlite3* db, const month& m) {
  int64_t count = 256;
  sqlite_stmt stmt;
  if (stmt.prepare(db, month_count_sql)) {
    stmt.bind_text(1, m.pattern);
    if (stmt.step() == SQLITE_ROW) count = stmt.column_int64(0);
  }
  return static_cast<size_t>(count) * 4;
}

// The threaded array of the month's mails.
data_tree threaded_mails(sqlite3* db, const list_context& list, const month& m) {
  sqlite_stmt mails;
  prepare_or_die(mails, db, month_mails_sql, "invalid sql: %s");
  mails.bind_text(1, m.pattern);
  month_thread thread(table_capacity(db, m));
  sqlite_stmt parent;
  prepare_or_die(parent, db, outside_parent_sql, "invalid sql: %s");

  parent_lookup lookup;
  if (list.lookup_parents) {
    lookup = [&parent](std::string_view reference) -> std::optional<thread_node> {
      parent.bind_text(1, reference);
      std::optional<thread_node> found;
      if (parent.step() == SQLITE_ROW) found = node_from_row(parent);
      parent.reset();
      return found;
    };
  }
  while (mails.step() == SQLITE_ROW) {
    thread_node node = node_from_row(mails);
    node.reference = optional_text_column(mails, 5);
    thread.add(std::move(node), lookup);
  }
  data_tree array = data_tree::array();
  flatten_thread(thread.roots(), array, 0);
  return array;
}

// Copies the rendered threaded page to "subject.html" below `output_fd`.
void copy_index_page(int output_fd, const month& m) {
  const std::string from_path = m.folder + "/index.html";
  const std::string to_path = m.folder + "/subject.html";
  unique_fd from(openat(output_fd, from_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) err(1, "Unable to open %s", from_path.c_str());
  rewrite_file to(output_fd, to_path.c_str(), 0644);
  if (!to.ok()) err(1, "Unable to open %s", to_path.c_str());
  if (!copy_fd(from.get(), to.fd())) err(1, "Unable to copy files");
  const off_t length = lseek(to.fd(), 0, SEEK_CUR);
  if (length < 0 || !to.finish(length)) err(1, "Unable to copy files");
}

void write_sorted_page(sqlite3* db, const list_context& list, page_renderer& pages, const month& m,
                       const sorted_index& index) {
  data_tree context = month_context(list, m);
  sqlite_stmt stmt;
  prepare_or_die(stmt, db, index.sql, "invalid sql: %s");
  stmt.bind_text(1, m.pattern);
  data_tree mails = data_tree::array();
  while (stmt.step() == SQLITE_ROW) {
    data_tree mail = object_with_room(5);
    mail["subject"] = text_column(stmt, 0);
    mail["name"] = text_column(stmt, 1);
    mail["id"] = page_stem(stmt.column_int64(2));
    mail["date"] = text_column(stmt, 3);
    mail["time"] = format_stored_time(stmt.column_int64(4), "%H:%M");
    mails.push_back(std::move(mail));
  }
  if (index.newest_first) {
    data_tree reversed = data_tree::array();
    for (auto it = mails.rbegin(); it != mails.rend(); ++it) reversed.push_back(*it);
    context["newest_first"] = std::move(reversed);
  }
  context["mails"] = std::move(mails);
  make_month_folder(pages.dirs().output_fd, m.folder);
  const std::string path = m.folder + "/" + index.page_name + ".html";
  pages.render(std::move(context), index.template_name, path.c_str());
}

// Writes the month's threaded index and its copy, and with `sorted_pages`
// its by-date and by-author pages too.
void write_month(sqlite3* db, const list_context& list, page_renderer& pages, const month& m,
                 month_threads_builder& threads, bool sorted_pages) {
  data_tree context = month_context(list, m);
  context["mails"] = threaded_mails(db, list, m);
  context["threads"] = threads.threads(m.pattern);
  make_month_folder(pages.dirs().output_fd, m.folder);
  pages.render(std::move(context), "monthly_index.tpl", (m.folder + "/index.html").c_str());
  copy_index_page(pages.dirs().output_fd, m);
  if (!sorted_pages) return;
  for (const sorted_index& index : sorted_index_table) write_sorted_page(db, list, pages, m, index);
}

}  // namespace

void write_month_indexes(sqlite3* db, const list_context& list, page_renderer& pages,
                         int64_t first_idx) {
  read_transaction snapshot(db);
  month_threads_builder threads(db, list.thread_pages);
  std::unordered_set<std::string> done;
  sqlite_stmt months;
  prepare_or_die(months, db, months_sql, "invalid sql: %s");
  months.bind_int64(1, first_idx);
  while (months.step() == SQLITE_ROW) {
    const month m{text_column(months, 0), text_column(months, 1), text_column(months, 2)};
    write_month(db, list, pages, m, threads, true);
    done.insert(m.pattern);
  }
  if (first_idx == 0) return;
  // Every month of a thread that new mails joined shows the thread's new
  // size on its threaded index; its other pages stay as they are.
  sqlite_stmt thread_months;
  prepare_or_die(thread_months, db, thread_months_sql, "invalid sql: %s");
  thread_months.bind_int64(1, first_idx);
  while (thread_months.step() == SQLITE_ROW) {
    const month m{text_column(thread_months, 0), text_column(thread_months, 1),
                  text_column(thread_months, 2)};
    if (done.insert(m.pattern).second) write_month(db, list, pages, m, threads, false);
  }
}
