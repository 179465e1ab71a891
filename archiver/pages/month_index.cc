#include <err.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/rewrite_file.h"
#include "base/sqlite.h"
#include "base/stored_time.h"
#include "base/text_arena.h"
#include "base/unique_fd.h"
#include "pages/month_mails.h"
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
  std::vector<size_t> (month_mails::*order)() const;
  const char* date_format;  // the date each mail shows
  const char* page_name;
  const char* template_name;
  bool newest_first;  // the page also gets its mails newest first
};
constexpr sorted_index sorted_index_table[] = {
    {&month_mails::by_date_then_name, "%a, %d %b %Y", "date",
     template_file(page_kind::month_by_date), true},
    {&month_mails::by_name_then_date, "%a, %d %b %Y %H:%M:%S UTC", "author",
     template_file(page_kind::month_by_author), false},
};

struct month {
  std::string pattern;  // GLOB pattern on the stored date, 2023-05*
  std::string label;    // May 2023
  std::string folder;   // 2023-May
};

std::string text_column(const sqlite_stmt& stmt, int i) {
  return std::string(stmt.column_text_or_empty(i));
}

std::optional<std::string_view> keep(text_arena& texts, std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return texts.keep(*text);
}

// The keys that every month page has, with room for its two lists.
data_tree month_context(const list_context& list, const month& m) {
  data_tree context = object_with_room(5);
  if (list.list_address) context["mailinglist"] = *list.list_address;
  if (list.description) context["description"] = *list.description;
  context["sub_description"] = m.label;
  return context;
}

// A parent outside the month, from an outside-parent row, its texts kept
// in `texts`.
thread_node node_from_row(const sqlite_stmt& row, text_arena& texts) {
  thread_node node;
  node.subject = keep(texts, row.column_text(0));
  node.name = texts.keep(row.column_text_or_empty(1));
  node.idx = row.column_int64(2);
  node.date = row.column_int64(3);
  node.msgid = keep(texts, row.column_text(4));
  return node;
}

// The statements and rows that the months' pages share: each month's mails
// are read once for its four pages.
struct month_reader {
  explicit month_reader(sqlite3* db) : mails(db) {
    prepare_or_die(parent, db, outside_parent_sql, "invalid sql: %s");
  }
  month_mails mails;
  sqlite_stmt parent;
};

// The threaded array of the month's mails: the month's forest, flattened,
// one entry made at a time. Its nodes view the month's texts, and those of
// parents outside the month are kept here.
class threaded_mails final : public row_source {
 public:
  threaded_mails(const run_switches& run, month_reader& reader)
      : thread_(reader.mails.mails().size()) {
    parent_lookup lookup;
    if (run.lookup_parents) {
      lookup = [&parent = reader.parent,
                &texts = outside_](std::string_view reference) -> std::optional<thread_node> {
        parent.bind_text(1, reference);
        std::optional<thread_node> found;
        if (parent.step() == SQLITE_ROW) found = node_from_row(parent, texts);
        parent.reset();
        return found;
      };
    }
    for (const month_mail& mail : reader.mails.mails()) {
      thread_node node;
      node.subject = mail.shown_subject;
      node.name = mail.name.value_or("");
      node.idx = mail.idx;
      node.date = mail.seconds;
      node.msgid = mail.msgid;
      node.reference = mail.reference;
      thread_.add(std::move(node), lookup);
    }
    rows_ = thread_rows(thread_.roots(), 0);
  }
  size_t size() const override { return rows_.size(); }
  void row(size_t i, data_tree& out) override { out = thread_entry(rows_[i]); }

 private:
  text_arena outside_;  // before thread_, whose nodes view it
  month_thread thread_;
  std::vector<thread_row> rows_;
};

// The mails of a month in the order of a flat page, newest first when
// `reversed`.
class sorted_mails final : public row_source {
 public:
  sorted_mails(const month_mails& rows, const std::vector<size_t>& order, const char* date_format,
               bool reversed)
      : rows_(rows), order_(order), date_format_(date_format), reversed_(reversed) {}
  size_t size() const override { return order_.size(); }
  void row(size_t i, data_tree& out) override {
    const month_mail& row = rows_.mails()[order_[reversed_ ? order_.size() - 1 - i : i]];
    data_tree mail = object_with_room(5);
    mail["subject"] = row.subject;
    mail["name"] = row.name.value_or("");
    mail["id"] = page_stem(row.idx);
    mail["date"] = format_stored_time(row.seconds, date_format_);
    mail["time"] = format_stored_time(row.seconds, "%H:%M");
    out = std::move(mail);
  }

 private:
  const month_mails& rows_;
  const std::vector<size_t>& order_;
  const char* date_format_;
  bool reversed_;
};

// Copies the threaded page to "subject.html" once it is written.
void copy_index_page(page_renderer& pages, const month& m) {
  pages.write_after(m.folder + "/index.html", [folder = m.folder](int output_fd) {
    const std::string from_path = folder + "/index.html";
    const std::string to_path = folder + "/subject.html";
    unique_fd from(
        openat(output_fd, from_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from) return std::optional<job_failure>({errno, "Unable to open " + from_path});
    rewrite_file to(output_fd, to_path.c_str(), 0644);
    if (!to.ok()) return std::optional<job_failure>({errno, "Unable to open " + to_path});
    if (!copy_fd(from.get(), to.fd()))
      return std::optional<job_failure>({errno, "Unable to copy files"});
    const off_t length = lseek(to.fd(), 0, SEEK_CUR);
    if (length < 0 || !to.finish(length))
      return std::optional<job_failure>({errno, "Unable to copy files"});
    return std::optional<job_failure>();
  });
}

// The month's pages are made a row at a time (see row_source), so that a
// month of many mails never holds their data trees whole.
void write_sorted_page(const list_context& list, page_renderer& pages, const month& m,
                       const month_mails& rows, const sorted_index& index) {
  const std::vector<size_t> order = (rows.*index.order)();
  sorted_mails mails(rows, order, index.date_format, false);
  sorted_mails newest_first(rows, order, index.date_format, true);
  std::vector<streamed_rows> streams;
  if (index.newest_first) streams.push_back({"newest_first", &newest_first});
  streams.push_back({"mails", &mails});
  make_month_folder(pages.dirs().output_fd, m.folder);
  const std::string path = m.folder + "/" + index.page_name + ".html";
  pages.render(month_context(list, m), streams, index.template_name, path.c_str());
}

// Which of a month's pages write_month writes: the threaded index (and its
// copy) alone, or the by-date and by-author pages too.
enum class month_pages { threaded, all };

// Writes the month's pages that `which` names.
void write_month(const list_context& list, const run_switches& run, page_renderer& pages,
                 const month& m, month_reader& reader, month_threads_builder& threads,
                 month_pages which) {
  reader.mails.read(m.pattern);
  {
    threaded_mails mails(run, reader);
    threads.start_month(m.pattern, reader.mails);
    const streamed_rows streams[] = {{"mails", &mails}, {"threads", &threads}};
    make_month_folder(pages.dirs().output_fd, m.folder);
    pages.render(month_context(list, m), streams, template_file(page_kind::month),
                 (m.folder + "/index.html").c_str());
  }
  copy_index_page(pages, m);
  if (which == month_pages::threaded) return;
  for (const sorted_index& index : sorted_index_table)
    write_sorted_page(list, pages, m, reader.mails, index);
}

}  // namespace

int64_t write_month_indexes(sqlite3* db, const list_context& list, const run_switches& run,
                            page_renderer& pages, int64_t first_idx) {
  read_transaction snapshot(db);
  month_threads_builder threads(db, run);
  month_reader reader(db);
  std::unordered_set<std::string> done;
  // Each month is named after its lowest-numbered new mail, and the months
  // go in the order of their patterns, a missing date (no pattern) first.
  std::map<std::string, int64_t> first_of_month;
  {
    sqlite_stmt months;
    prepare_or_die(months, db, months_sql, "invalid sql: %s");
    months.bind_int64(1, first_idx);
    std::map<std::string, int64_t>::iterator last = first_of_month.end();
    while (months.step() == SQLITE_ROW) {
      const std::string_view pattern = months.column_text_or_empty(0);
      const int64_t idx = months.column_int64(1);
      // Mails of a month mostly come one after another.
      if (last == first_of_month.end() || last->first != pattern)
        last = first_of_month.try_emplace(std::string(pattern), idx).first;
      last->second = std::min(last->second, idx);
    }
  }
  sqlite_stmt names;
  prepare_or_die(names, db, month_names_sql, "invalid sql: %s");
  for (const auto& [pattern, idx] : first_of_month) {
    names.bind_int64(1, idx);
    if (names.step() != SQLITE_ROW) errx(1, "invalid sql: %s", sqlite3_errmsg(db));
    const month m{pattern, text_column(names, 0), text_column(names, 1)};
    names.reset();
    write_month(list, run, pages, m, reader, threads, month_pages::all);
    done.insert(m.pattern);
  }
  if (first_idx == 0) return static_cast<int64_t>(done.size());
  // Every month of a thread that new mails joined shows the thread's new
  // size on its threaded index; its other pages stay as they are.
  sqlite_stmt thread_months;
  prepare_or_die(thread_months, db, thread_months_sql);
  thread_months.bind_int64(1, first_idx);
  while (thread_months.step() == SQLITE_ROW) {
    const month m{text_column(thread_months, 0), text_column(thread_months, 1),
                  text_column(thread_months, 2)};
    if (done.insert(m.pattern).second)
      write_month(list, run, pages, m, reader, threads, month_pages::threaded);
  }
  return static_cast<int64_t>(done.size());
}
