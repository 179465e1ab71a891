#include "pages/thread_page.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/list_directory.h"
#include "base/mapped_file.h"
#include "base/rewrite_file.h"
#include "base/stored_time.h"
#include "base/unique_fd.h"
#include "pages/attachments.h"
#include "pages/content_html.h"
#include "pages/mail_page.h"
#include "pages/mbox_writer.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/page_tree.h"
#include "pages/pages.h"

namespace {

constexpr char folder[] = "threads";

std::string thread_path(int64_t root, const char* suffix) {
  return std::string(folder) + "/" + page_stem(root) + suffix;
}

}  // namespace

thread_page_writer::thread_page_writer(const list_context& list, thread_cache& threads,
                                       int archive_fd, page_renderer& pages, month_pages& months)
    : list_(list), archive_fd_(archive_fd), pages_(pages), threads_(threads), months_(months) {}

// The entries of one thread page, made one at a time as the page renders
// (see row_source), so that a thread of 20,000 mails never holds its texts
// together; the thread's mbox is gathered from the same raw mails the
// first time each entry is made: in memory up to handed_over_at_most, then
// in its file on this thread (after what the threads hold for the folder),
// so that a huge mail is not held in memory once more.
class thread_page_writer::entries final : public row_source {
 public:
  // `places`: the places of `thread` that have a row, in order.
  entries(thread_page_writer& w, std::shared_ptr<const ordered_thread> thread,
          std::vector<size_t> places, std::string mbox_path)
      : w_(w),
        thread_(std::move(thread)),
        places_(std::move(places)),
        mbox_path_(std::move(mbox_path)) {}
  size_t size() const override { return last_ - first_; }

  /// Shows the rows from `first` to before `last` from now on: those of
  /// one page of the thread. The mbox is gathered to `first` first.
  void show(size_t first, size_t last) {
    for (size_t i = next_mbox_; i < first; ++i)
      if (const thread_entry& m = thread_->entries[places_[i]]; !m.spam && !m.deleted) read(i);
    first_ = first;
    last_ = last;
  }

  void row(size_t shown, data_tree& out) override {
    const size_t i = first_ + shown;
    const ordered_thread& t = *thread_;
    const thread_entry& m = t.entries[places_[i]];
    const std::string_view email = t.view(m.email);
    data_tree entry = object_with_room(13);
    entry["id"] = page_stem(m.idx);
    entry["folder"] = month_folder(m.seconds);
    entry["level"] = int64_t{m.level};
    if (m.has_name) entry["name"] = t.view(m.name);
    entry["email"] = email;
    entry["author"] = m.has_name ? t.view(m.name) : email;
    entry["date"] = stored_date_text(m.seconds);
    entry["subject"] = t.view(m.subject);
    entry["depth"] = int64_t{m.depth};
    if (m.begins.size != 0) entry["missing"] = t.view(m.begins);
    entry["subject_changed"] = m.subject_changed;
    if (m.has_parent()) entry["parent"] = page_stem(t.entries[m.parent].idx);
    if (std::optional<std::string> msgid = w_.threads_.message_id(m.idx))
      entry["message_id"] = std::move(*msgid);
    if (m.spam || m.deleted) {
      const char* notice = m.spam ? spam_text : deleted_text;
      entry["content_html"] = content_html(notice);
      entry["content"] = notice;
    } else if (const std::optional<std::string_view> raw = read(i)) {
      if (std::optional<shown_text> kept = w_.texts_ ? w_.texts_->take(m.idx) : std::nullopt) {
        entry["content_html"] = std::move(kept->content_html);
        entry["content"] = std::move(kept->content);
      } else if (std::optional<std::string> content = mail_text(*raw)) {
        entry["content_html"] = content_html(*content);
        entry["content"] = std::move(*content);
      }
    }
    out = std::move(entry);
  }

  // Writes the rest of the thread's mbox, once the page is made.
  void write_mbox() {
    for (size_t i = next_mbox_; i < places_.size(); ++i)
      if (const thread_entry& m = thread_->entries[places_[i]]; !m.spam && !m.deleted) read(i);
    if (mbox_file_) {
      const off_t length = lseek(mbox_file_->fd(), 0, SEEK_CUR);
      if (length < 0 || !mbox_file_->finish(length))
        err(1, "failed to write '%s'", mbox_path_.c_str());
    } else {
      w_.pages_.write_file(mbox_path_, mbox_.take());
    }
  }

 private:
  // The raw mail of the entry of row i (none when its file is gone), added
  // to the mbox the first time: the mbox holds what the plain-text copies
  // hold, and a mail whose raw file is gone is left out of it, as its page
  // leaves out its text.
  std::optional<std::string_view> read(size_t i) {
    const thread_entry& m = thread_->entries[places_[i]];
    read_raw_mail(w_.archive_fd_, m.idx, w_.read_);
    const file_map& raw = w_.read_.file;
    std::optional<std::string_view> view;
    if (raw.failed == file_map::none) view = raw.view();
    // Entries are made in order, the first time; those skipped over are
    // spam or refused, which the mbox leaves out.
    if (i >= next_mbox_) {
      if (view) {
        if (!mbox_file_ && mbox_.gathered() + view->size() > handed_over_at_most) {
          w_.pages_.finish();
          mbox_file_.emplace(w_.pages_.dirs().output_fd, mbox_path_.c_str(), 0644);
          if (!mbox_file_->ok()) err(1, "failed to create '%s'", mbox_path_.c_str());
          if (!mbox_.write_to(mbox_file_->fd())) err(1, "failed to write '%s'", mbox_path_.c_str());
        }
        if (!mbox_.append(mbox_from_line(m.seconds), *view))
          err(1, "failed to write '%s'", mbox_path_.c_str());
      }
      next_mbox_ = i + 1;
    }
    return view;
  }

  thread_page_writer& w_;
  const std::shared_ptr<const ordered_thread> thread_;
  const std::vector<size_t> places_;
  const std::string mbox_path_;
  mbox_writer mbox_;
  std::optional<rewrite_file> mbox_file_;
  size_t next_mbox_ = 0;         // the mails before it are in the mbox, or left out
  size_t first_ = 0, last_ = 0;  // the rows shown
};

void thread_page_writer::write(int64_t root, size_t first_part) {
  std::shared_ptr<const ordered_thread> thread = threads_.thread(root);
  threads_.forget(root);
  std::vector<size_t> places;  // those with a row
  places.reserve(thread->entries.size());
  for (size_t i = 0; i < thread->entries.size(); ++i)
    if (thread->entries[i].has_row) places.push_back(i);
  if (thread->entries.empty()) return;
  if (!made_folder_) {
    mkdirat(pages_.dirs().output_fd, folder, 0755);  // usually exists already
    made_folder_ = true;
  }
  const size_t count = places.size();
  const size_t parts = std::max<size_t>(1, (count + thread_page_mails - 1) / thread_page_mails);
  const thread_entry& first = thread->entries[0];
  const std::string subject(first.has_row ? thread->view(first.subject) : "");
  const std::string index_page =
      first.has_row ? month_page_name(month_view::threads, months_.page_of(first.idx)) : "";

  // The entries with their texts as each page renders.
  entries streamed(*this, std::move(thread), std::move(places), thread_path(root, ".mbox"));
  const streamed_rows streams[] = {{"mails", &streamed}};
  for (size_t part = std::min(first_part, parts - 1); part < parts; ++part) {
    data_tree page = object_with_room(13);
    if (list_.list_address) page["mailinglist"] = *list_.list_address;
    if (list_.description) page["description"] = *list_.description;
    if (first.has_row) {
      page["id"] = page_stem(first.idx);
      page["folder"] = month_folder(first.seconds);
      page["index_page"] = index_page;
      page["subject"] = subject;
    }
    // A page of a longer thread gives the thread's size only on its last
    // page, the one that changes as the thread grows.
    if (part + 1 == parts) page["count"] = static_cast<int64_t>(count);
    page["mbox"] = page_stem(root) + ".mbox";
    const size_t from = part * thread_page_mails, to = std::min(count, from + thread_page_mails);
    if (parts > 1) {
      page["part"] = static_cast<int64_t>(part + 1);
      page["part_first"] = static_cast<int64_t>(from + 1);
      page["part_last"] = static_cast<int64_t>(to);
      if (part > 0) page["prev_part"] = thread_page_name(root, part - 1);
      if (part + 1 < parts) page["next_part"] = thread_page_name(root, part + 1);
    }
    streamed.show(from, to);
    pages_.render(std::move(page), streams, template_file(page_kind::thread),
                  (std::string(folder) + "/" + thread_page_name(root, part)).c_str());
  }
  streamed.write_mbox();
}

void thread_page_writer::remove(int64_t root, int64_t mails) {
  // None may exist; each goes in line with its writes.
  pages_.remove(thread_path(root, ".mbox"));
  for (size_t part = 0; part == 0 || part * thread_page_mails < static_cast<size_t>(mails); ++part)
    pages_.remove(std::string(folder) + "/" + thread_page_name(root, part));
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

/// The number that `digits` (all digits) spell; nullopt past 64 bits.
std::optional<uint64_t> number_of(std::string_view digits) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

void thread_page_writer::remove_others(std::vector<thread_end> ends) {
  // Each file's thread is found among the ends by its root, rather than in
  // a set of every name kept, which at 100,000 threads would hold more than
  // the rest of the run.
  std::sort(ends.begin(), ends.end(),
            [](const thread_end& a, const thread_end& b) { return a.root < b.root; });
  // Whether threads/`name` is a file of a thread of `ends`, as thread_path
  // and thread_page_name spell them: NNNNNN.mbox, NNNNNN.html for the first
  // page, NNNNNN-K.html for the others.
  const auto kept = [&ends](std::string_view stem, size_t part) {
    const std::optional<uint64_t> n = number_of(stem);
    if (!n || *n >= static_cast<uint64_t>(INT64_MAX)) return false;
    const int64_t root = static_cast<int64_t>(*n) + 1;
    if (page_stem(root) != stem) return false;
    const auto end = std::lower_bound(ends.begin(), ends.end(), root,
                                      [](const thread_end& e, int64_t r) { return e.root < r; });
    return end != ends.end() && end->root == root &&
           (part == 0 || part < (static_cast<size_t>(end->mails) + thread_page_mails - 1) /
                                    thread_page_mails);
  };
  const unique_fd dir(openat(pages_.dirs().output_fd, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;  // no thread page yet
  std::vector<std::string> stale;
  list_directory(dir.get(), [&](std::string_view name) {
    // Only the names thread pages have: NNNNNN.html, NNNNNN-K.html and
    // NNNNNN.mbox.
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) return;
    const std::string_view stem = name.substr(0, dot), suffix = name.substr(dot);
    const size_t dash = stem.find('-');
    bool thread_file = false, keep = false;
    if (suffix == ".mbox" || (suffix == ".html" && dash == std::string_view::npos)) {
      thread_file = all_digits(stem);
      keep = thread_file && kept(stem, 0);
    } else if (suffix == ".html") {
      const std::string_view page = stem.substr(dash + 1);
      thread_file = all_digits(stem.substr(0, dash)) && all_digits(page);
      // Page K is part K - 1, spelt from 2 on without leading zeros.
      const std::optional<uint64_t> k = thread_file ? number_of(page) : std::nullopt;
      keep = k && *k >= 2 && std::to_string(*k) == page &&
             kept(stem.substr(0, dash), static_cast<size_t>(*k - 1));
    }
    if (thread_file && !keep) stale.emplace_back(name);
  });
  for (const std::string& name : stale) pages_.remove(std::string(folder) + "/" + name);
}

std::vector<thread_end> all_thread_ends(sqlite3* db) {
  sqlite_stmt stmt;
  prepare_or_die(stmt, db, thread_ends_sql);
  std::vector<thread_end> ends;
  int rc;
  while ((rc = stmt.step()) == SQLITE_ROW)
    ends.push_back({stmt.column_int64(0), stmt.column_int64(1), stmt.column_int64(2)});
  if (rc != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db));
  return ends;
}
