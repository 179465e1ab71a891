#include <err.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/rewrite_file.h"
#include "base/sqlite.h"
#include "base/stored_time.h"
#include "base/text_arena.h"
#include "base/unique_fd.h"
#include "pages/month_mails.h"
#include "pages/month_pages.h"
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
  month_view view;
  const char* template_name;
  bool newest_first;  // the page also gets its mails newest first
};
constexpr sorted_index sorted_index_table[] = {
    {&month_mails::by_date_then_name, "%a, %d %b %Y", month_view::by_date,
     template_file(page_kind::month_by_date), true},
    {&month_mails::by_name_then_date, "%a, %d %b %Y %H:%M:%S UTC", month_view::by_author,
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

// One page of a month: its place among the month's pages, and the places
// in the month's numbers of its first mail and of the one after its last.
struct month_part {
  size_t part = 0;
  size_t parts = 1;
  size_t first = 0, end = 0;
};

// The keys that every month page has, with room for its two lists: the
// names of the page in each view, and on a month cut into pages which
// page this is and those before and after it in the same view.
data_tree month_context(const list_context& list, const month& m, const month_part& p,
                        month_view view) {
  data_tree context = object_with_room(13);
  if (list.list_address) context["mailinglist"] = *list.list_address;
  if (list.description) context["description"] = *list.description;
  context["sub_description"] = m.label;
  context["index_page"] = month_page_name(month_view::threads, p.part);
  context["date_page"] = month_page_name(month_view::by_date, p.part);
  context["author_page"] = month_page_name(month_view::by_author, p.part);
  if (p.parts > 1) {
    context["part"] = static_cast<int64_t>(p.part + 1);
    context["part_first"] = static_cast<int64_t>(p.first + 1);
    context["part_last"] = static_cast<int64_t>(p.end);
    if (p.part > 0) context["prev_part"] = month_page_name(view, p.part - 1);
    if (p.part + 1 < p.parts) context["next_part"] = month_page_name(view, p.part + 1);
  }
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
// are read once for its four pages, or for all of its pages when it is cut
// into pages (each page's mails taken from them into `part`).
struct month_reader {
  month_reader(sqlite3* db, size_t page_mails) : mails(db), part(db), pages(db, page_mails) {
    prepare_or_die(parent, db, outside_parent_sql, "invalid sql: %s");
  }
  month_mails mails;
  month_mails part;
  month_pages pages;
  sqlite_stmt parent;
};

// The threaded array of the month's mails: the month's forest, flattened,
// one entry made at a time. Its nodes view the month's texts, and those of
// parents outside the month are kept here.
class threaded_mails final : public row_source {
 public:
  threaded_mails(const run_switches& run, month_reader& reader, const month_mails& shown)
      : thread_(shown.mails().size()) {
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
    for (const month_mail& mail : shown.mails()) {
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
                       const month_mails& rows, const month_part& p, const sorted_index& index) {
  const std::vector<size_t> order = (rows.*index.order)();
  sorted_mails mails(rows, order, index.date_format, false);
  sorted_mails newest_first(rows, order, index.date_format, true);
  std::vector<streamed_rows> streams;
  if (index.newest_first) streams.push_back({"newest_first", &newest_first});
  streams.push_back({"mails", &mails});
  make_month_folder(pages.dirs().output_fd, m.folder);
  const std::string path = m.folder + "/" + month_page_name(index.view, p.part);
  pages.render(month_context(list, m, p, index.view), streams, index.template_name, path.c_str());
}

// Which of a month's pages write_page writes: none, the threaded index
// (and its copy) alone, or the by-date and by-author pages too.
enum class month_pages_due { none, threaded, all };

// Writes the pages of part `p` of the month that `which` names, from
// `shown`, the part's mails.
void write_page(const list_context& list, const run_switches& run, page_renderer& pages,
                const month& m, month_reader& reader, const month_mails& shown,
                month_threads_builder& threads, const month_part& p, month_pages_due which) {
  {
    threaded_mails mails(run, reader, shown);
    threads.start_month(m.pattern, shown, p.parts > 1 ? &reader.pages : nullptr);
    const streamed_rows streams[] = {{"mails", &mails}, {"threads", &threads}};
    make_month_folder(pages.dirs().output_fd, m.folder);
    pages.render(month_context(list, m, p, month_view::threads), streams,
                 template_file(page_kind::month),
                 (m.folder + "/" + month_page_name(month_view::threads, p.part)).c_str());
  }
  if (p.part == 0) copy_index_page(pages, m);
  if (which == month_pages_due::threaded) return;
  for (const sorted_index& index : sorted_index_table)
    write_sorted_page(list, pages, m, shown, p, index);
}

// Removes the month's pages past its `parts`, which a theme that cut the
// month into smaller pages (or a theme that cut it where this one does not)
// left: once the month's last page is written nothing links them. Each
// view's pages are numbered without gaps, so the first missing one ends it.
void remove_pages_after(page_renderer& pages, const month& m, size_t parts) {
  for (const month_view view : {month_view::threads, month_view::by_date, month_view::by_author})
    for (size_t part = parts;; ++part) {
      const std::string path = m.folder + "/" + month_page_name(view, part);
      struct stat st;
      if (fstatat(pages.dirs().output_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
      pages.remove(path);
    }
}

// What a run changes in one month: the lowest number of its new mails
// (INT64_MAX for none) and the mails here of the threads that new mails
// joined.
struct month_changes {
  int64_t name_idx = 0;  // a mail of the month, for its label and folder
  int64_t first_new = INT64_MAX;
  std::vector<int64_t> joined;
};

// Writes the month's pages that its `changes` touch: every page of a month
// with new mails in one page, else its threaded index; on a month cut into
// pages, the pages from the one the new mails join on (and the page before
// it, which gains its link to the next one) and the threaded pages that
// list a mail of a thread they joined. With new mails (every month in -r)
// it removes the pages past the month's last.
void write_month(const list_context& list, const run_switches& run, page_renderer& pages,
                 const month& m, month_reader& reader, month_threads_builder& threads,
                 const month_changes& changes) {
  const bool with_new = changes.first_new != INT64_MAX;
  const std::vector<int64_t>* numbers =
      reader.pages.page_mails() == 0 ? nullptr : &reader.pages.numbers(m.pattern);
  const size_t parts = numbers ? reader.pages.count(numbers->size()) : 1;
  reader.mails.read(m.pattern);
  if (with_new) remove_pages_after(pages, m, parts);
  if (parts == 1) {
    write_page(list, run, pages, m, reader, reader.mails, threads, month_part{},
               with_new ? month_pages_due::all : month_pages_due::threaded);
    return;
  }
  std::vector<month_pages_due> due(parts, month_pages_due::none);
  if (with_new) {
    const size_t old_mails = month_pages::place_of(*numbers, changes.first_new);
    size_t from = reader.pages.page_of_place(old_mails);
    if (from > 0 && old_mails % reader.pages.page_mails() == 0) --from;
    std::fill(due.begin() + static_cast<std::ptrdiff_t>(from), due.end(), month_pages_due::all);
  }
  for (const int64_t idx : changes.joined) {
    if (const std::optional<size_t> page = reader.pages.listed_page(m.pattern, idx)) {
      month_pages_due& d = due[*page];
      if (d == month_pages_due::none) d = month_pages_due::threaded;
    }
  }
  const size_t page_mails = reader.pages.page_mails();
  for (size_t part = 0; part < parts; ++part) {
    if (due[part] == month_pages_due::none) continue;
    const month_part p{part, parts, part * page_mails,
                       std::min(numbers->size(), (part + 1) * page_mails)};
    reader.part.take_part(reader.mails, (*numbers)[p.first], (*numbers)[p.end - 1]);
    write_page(list, run, pages, m, reader, reader.part, threads, p, due[part]);
  }
}

}  // namespace

int64_t write_month_indexes(sqlite3* db, const list_context& list, const run_switches& run,
                            page_renderer& pages, int64_t first_idx) {
  read_transaction snapshot(db);
  month_threads_builder threads(db, run);
  month_reader reader(db, run.month_page_mails);
  // The months in the order of their patterns, a missing date (no pattern)
  // first: those of the new mails (numbered first_idx or above), and every
  // month of a thread that new mails joined, which shows the thread's new
  // size on its threaded index.
  std::map<std::string, month_changes> months;
  {
    sqlite_stmt new_mails;
    prepare_or_die(new_mails, db, months_sql, "invalid sql: %s");
    new_mails.bind_int64(1, first_idx);
    std::map<std::string, month_changes>::iterator last = months.end();
    while (new_mails.step() == SQLITE_ROW) {
      const std::string_view pattern = new_mails.column_text_or_empty(0);
      const int64_t idx = new_mails.column_int64(1);
      // Mails of a month mostly come one after another.
      if (last == months.end() || last->first != pattern)
        last = months.try_emplace(std::string(pattern), month_changes{idx, INT64_MAX, {}}).first;
      last->second.first_new = std::min(last->second.first_new, idx);
      last->second.name_idx = last->second.first_new;
    }
  }
  if (first_idx != 0) {
    sqlite_stmt joined;
    prepare_or_die(joined, db, thread_month_mails_sql);
    joined.bind_int64(1, first_idx);
    int rc;
    while ((rc = joined.step()) == SQLITE_ROW) {
      const int64_t idx = joined.column_int64(1);
      months
          .try_emplace(std::string(joined.column_text_or_empty(0)),
                       month_changes{idx, INT64_MAX, {}})
          .first->second.joined.push_back(idx);
    }
    if (rc != SQLITE_DONE) errx(1, "invalid sql: %s", sqlite3_errmsg(db));
  }
  sqlite_stmt names;
  prepare_or_die(names, db, month_names_sql, "invalid sql: %s");
  for (const auto& [pattern, changes] : months) {
    names.bind_int64(1, changes.name_idx);
    if (names.step() != SQLITE_ROW) errx(1, "invalid sql: %s", sqlite3_errmsg(db));
    const month m{pattern, text_column(names, 0), text_column(names, 1)};
    names.reset();
    write_month(list, run, pages, m, reader, threads, changes);
  }
  return static_cast<int64_t>(months.size());
}
