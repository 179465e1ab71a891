// The site's search index, below "search" in the output directory, brought
// up to date at the end of a run.
//
//   index.json        what the index holds (manifest.h)
//   <first>-<last>/   one segment (segment.h), never changed once written
//   meta/<f>/<c>.json what results show of mails 16c to 16c + 15 (result_data.h)
//   search.js         the script of search.html
//
// The mails are taken in on the index's own thread, a block at a time
// (segment_series.h). index.json is replaced last, by renaming: a run that
// stops before leaves the index as it was, and the next run removes what it
// left behind and writes the same files.

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/keyed_workers.h"
#include "base/mapped_file.h"
#include "base/sqlite.h"
#include "base/unique_fd.h"
#include "pages/mail_page.h"
#include "pages/page_sql.h"
#include "pages/pages.h"
#include "pages/read_transaction.h"
#include "pages/search/manifest.h"
#include "pages/search/result_data.h"
#include "pages/search/search_folder.h"
#include "pages/search/search_script.h"
#include "pages/search/segment_series.h"

namespace {

// Writes the script unless the site holds it already, byte for byte.
void write_script(int search_fd) {
  const file_map old = map_file_at(search_fd, script_name, empty_file::empty_text);
  if (old.failed == file_map::none && old.view() == search_script()) return;
  write_whole_file(search_fd, script_name, search_script());
}

// Mails wait for the index's thread with at most this many bytes of text.
constexpr size_t waiting_text_limit = 1 << 20;

// Removes the entry `name` of the search folder on a writing thread, beside
// the pages still to come: a segment has hundreds of files.
void remove_beside_pages(page_renderer& pages, const std::string& name) {
  pages.write_after("search/" + name + "/", [name](int output_fd) {
    const unique_fd search(openat(output_fd, "search", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!search) return std::optional<job_failure>({errno, "search: cannot open the search folder"});
    return remove_tree(search.get(), name.c_str());
  });
}

}  // namespace

struct search_index::state {
  sqlite3* db;
  int archive_fd;
  page_renderer& pages;
  unique_fd search_fd;
  index_manifest found;  // the index the run started from
  bool had_manifest = false;
  int64_t last_mail = 0;  // the highest number stored
  int64_t first_untaken = 1;  // the lowest number not yet taken in
  int64_t taken_from = 1;     // the lowest number the run takes in
  bool completing = false;  // complete() was called: no more mails come
  std::vector<int64_t> chunks;
  attachment_names_by_mail attachment_names;  // of the mails taken in
  sqlite_stmt mail_row;   // one mail's row
  sqlite_stmt span_rows;  // the rows of a span of numbers
  raw_mail raw;  // the raw mails it reads itself, one after another
  // Once the first mail is taken in, used only by the jobs of `thread`
  // until it has been waited for.
  segment_series segments;
  // Removes what the index set aside as the run began. A thread of its own:
  // the page writers' queues would wait behind an old index's thousands of
  // files.
  keyed_workers removals;
  keyed_workers thread;  // last: its jobs use the members above

  state(sqlite3* db_, int archive_fd_, page_renderer& pages_)
      : db(db_),
        archive_fd(archive_fd_),
        pages(pages_),
        segments(db_),
        removals(1, 64),
        thread(spare_processors(1), 256, waiting_text_limit) {}

  // Takes in the mail of the current row of `row`, with `body` and the
  // parts `attachments` as its page `listed` them when its page's text is
  // known (`attachments` not null; a null `body` is no text), else with the
  // texts read from the raw mail. Its words are gathered on the index's
  // thread.
  void take(const sqlite_stmt& row, const std::string_view* body,
            const std::vector<mime_leaf>* attachments,
            const std::vector<listed_attachment>* listed) {
    const int64_t idx = row.column_int64(0);
    if (idx > UINT32_MAX) {
      warnx("search: mail %" PRId64 " is numbered too high to be searched", idx);
      return;
    }
    mail_words words;
    words.doc = static_cast<uint32_t>(idx);
    words.subject.assign(row.column_text_or_empty(3));
    words.sender.assign(row.column_text_or_empty(1));
    words.sender += ' ';
    words.sender += row.column_text_or_empty(2);
    // Decoded here: the charset converters serve one thread.
    std::vector<searched_attachment> searched;
    if (attachments != nullptr) {
      if (body != nullptr) words.body.emplace(*body);
      searched = searched_attachments(*attachments, listed);
    } else {
      read_raw_mail(archive_fd, idx, raw);
      if (raw.file.failed == file_map::none) {
        searched_texts texts = mail_searched_texts(raw.file.view());
        words.body = std::move(texts.text);
        searched = std::move(texts.attachments);
      }
    }
    if (!searched.empty()) {
      std::vector<std::string>& names = attachment_names[idx];
      for (searched_attachment& a : searched) {
        words.attachments.push_back(std::move(a.text));
        names.push_back(std::move(a.name));
      }
    }
    if (const std::optional<job_failure> f = thread.failure()) exit_with(*f);
    const size_t bytes = words.bytes();
    thread.submit(
        0,
        [this, words = std::move(words)]() -> std::optional<job_failure> {
          segments.take(words);
          return std::nullopt;
        },
        bytes);
    if (chunks.empty() || chunks.back() != result_chunk_of(idx)) chunks.push_back(result_chunk_of(idx));
  }

  // Whether the index lacks mails, so that its newest segments are written.
  bool due() const { return found.last < last_mail || !had_manifest; }

  // Takes in the mails numbered `first_untaken` to `last`, reading them itself.
  void take_up_to(int64_t last) {
    if (last < first_untaken) return;
    span_rows.bind_int64(1, first_untaken);
    span_rows.bind_int64(2, last);
    while (span_rows.step() == SQLITE_ROW) take(span_rows, nullptr, nullptr, nullptr);
    span_rows.reset();
    first_untaken = last + 1;
  }
};

search_index::search_index(sqlite3* db, int archive_fd, page_renderer& pages, bool rebuild) {
  const run_dirs& dirs = pages.dirs();
  // A site without a search page keeps no index; a template that is no
  // regular file (a FIFO would block) ends the run before a page is touched.
  if (!check_template(dirs.templates_fd, template_file(page_kind::search), template_need::optional))
    return;
  state_ = std::make_unique<state>(db, archive_fd, pages);
  state& s = *state_;
  if (mkdirat(dirs.output_fd, "search", 0755) != 0 && errno != EEXIST)
    err(1, "search: cannot create the search folder");
  s.search_fd.reset(openat(dirs.output_fd, "search", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!s.search_fd) err(1, "search: cannot open the search folder");
  prepare_or_die(s.mail_row, db, search_mail_sql, "Invalid sql: %s");
  prepare_or_die(s.span_rows, db, search_mails_sql, "Invalid sql: %s");

  sqlite_stmt last;
  prepare_or_die(last, db, last_mail_sql, "Invalid sql: %s");
  s.last_mail = last.step() == SQLITE_ROW ? last.column_int64(0) : 0;
  s.segments.search_fd = s.search_fd.get();
  s.segments.final_layout = segment_layout(s.last_mail);

  std::optional<index_manifest> found;
  if (!rebuild) found = read_manifest(s.search_fd.get());
  // An index of mails that the database no longer holds is built again.
  if (found && found->last > s.last_mail) found.reset();
  for (const std::string& name : set_aside_unused(s.search_fd.get(), found ? &*found : nullptr))
    s.removals.submit(0, [search_fd = s.search_fd.get(), name] { return remove_tree(search_fd, name.c_str()); });
  s.removals.start_queued();
  s.had_manifest = found.has_value();
  if (found) s.found = std::move(*found);
  // The blocks the index holds stay. The newest mails' segment, which
  // fills no block, starts the block that the new mails go on with: read
  // back when it is written, or gathered again when it cannot be read.
  s.first_untaken = 1;
  for (const segment_info& seg : s.found.segments) {
    s.segments.present[seg.name()] = seg;
    if (seg.last - seg.first + 1 >= block_mails) s.first_untaken = seg.last + 1;
  }
  s.segments.block_first = s.first_untaken;
  if (!s.found.segments.empty()) {
    const segment_info& newest = s.found.segments.back();
    if (newest.first == s.first_untaken && newest.last == s.found.last &&
        faccessat(s.search_fd.get(), (newest.name() + "/keys").c_str(), R_OK, 0) == 0) {
      s.segments.tail = newest;
      s.first_untaken = newest.last + 1;
    }
  }
  s.taken_from = s.first_untaken;
}

search_index::~search_index() = default;

void search_index::take_body(int64_t idx, const std::string_view* body,
                             const std::vector<mime_leaf>& attachments,
                             const std::vector<listed_attachment>& listed) {
  if (!state_ || state_->completing || idx < state_->first_untaken || idx > state_->last_mail) return;
  state& s = *state_;
  s.take_up_to(idx - 1);
  s.mail_row.bind_int64(1, idx);
  if (s.mail_row.step() == SQLITE_ROW) s.take(s.mail_row, body, &attachments, &listed);
  s.mail_row.reset();
  s.first_untaken = idx + 1;
}

void search_index::complete() {
  if (!state_ || state_->completing) return;
  state& s = *state_;
  s.completing = true;
  if (!s.due()) return;
  s.take_up_to(s.last_mail);
  s.thread.submit(0, [&segments = s.segments, last = s.last_mail]() -> std::optional<job_failure> {
    segments.complete(last);
    return std::nullopt;
  });
  s.thread.start_queued();
}

void search_index::finish(const list_context& list) {
  if (!state_) return;
  complete();
  state& s = *state_;
  const int search_fd = s.search_fd.get();
  if (s.due()) {
    // The result data while the index's thread writes the last segments.
    write_result_chunks(s.db, search_fd, s.chunks, s.attachment_names, s.taken_from);
    if (const std::optional<job_failure> f = s.thread.wait()) exit_with(*f);
    index_manifest written;
    written.last = s.last_mail;
    written.segments = s.segments.made;
    for (const segment_info& seg : written.segments) written.mails += seg.mails;
    write_manifest(search_fd, written);
    // The segments that the index no longer lists.
    for (const auto& present : s.segments.present) {
      const std::string& name = present.first;
      if (std::none_of(written.segments.begin(), written.segments.end(),
                       [&](const segment_info& t) { return t.name() == name; }))
        remove_beside_pages(s.pages, name);
    }
  }
  write_script(search_fd);

  data_tree page = data_tree::object();
  if (list.list_address) page["mailinglist"] = *list.list_address;
  if (list.description) page["description"] = *list.description;
  s.pages.render(std::move(page), template_file(page_kind::search), "search.html");
  if (const std::optional<job_failure> f = s.removals.wait()) exit_with(*f);
  state_.reset();  // its statements go before the connection closes
}
