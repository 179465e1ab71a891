#pragma once
// The page writers' door: what the run sequence and the import may use.
// From the database's rows they write the site below the output
// directory: each mail's page, plain-text copy and mbox entry, the four
// index pages of each month, the main index, and the search index with its
// page. Statements, threading and
// the mbox quoting are internal.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_context.h"
#include "template/template.h"

/// The kinds of page of a run over a list with mails, each rendered from
/// one template file of the theme.
enum class page_kind {
  mail,
  month,
  month_by_date,
  month_by_author,
  main_index,
  thread,
  feed,
  permalink,
  search
};

/// A page kind's template file, and whether a run over a list with mails
/// needs it (required: the run ends before anything is stored when it is
/// missing) or writes the kind's pages only when the theme has it.
struct page_template {
  page_kind kind;
  const char* file;
  template_need need;
};

/// Every page kind's template, in the order of page_kind: the one place
/// that names the template files (with the two below).
inline constexpr page_template page_templates[] = {
    {page_kind::mail, "mail.tpl", template_need::required},
    {page_kind::month, "monthly_index.tpl", template_need::required},
    {page_kind::month_by_date, "monthly_by_date_index.tpl", template_need::required},
    {page_kind::month_by_author, "monthly_by_author_index.tpl", template_need::required},
    {page_kind::main_index, "main_index.tpl", template_need::required},
    {page_kind::thread, "thread.tpl", template_need::optional},
    {page_kind::feed, "atom.tpl", template_need::optional},
    {page_kind::permalink, "permalink.tpl", template_need::optional},
    {page_kind::search, "search.tpl", template_need::optional},
};

/// The template of the pages of `kind`, and its file.
constexpr const page_template& template_of(page_kind kind) {
  return page_templates[static_cast<size_t>(kind)];
}
constexpr const char* template_file(page_kind kind) { return template_of(kind).file; }
static_assert(
    [] {
      size_t i = 0;
      for (const page_template& t : page_templates)
        if (static_cast<size_t>(t.kind) != i++) return false;
      return i == static_cast<size_t>(page_kind::search) + 1;
    }(),
    "page_templates has one row per page_kind, in its order");

/// The page of a list without mails (the run's only page then), and the
/// page of all lists (archiver-lists): each required where it is written.
inline constexpr char empty_list_template[] = "empty.tpl";
inline constexpr char lists_template[] = "lists.tpl";

/// What a theme asks of the run beyond its templates, from the file
/// "theme.conf" of its directory: lines of a setting's name and value
/// (blank lines and lines starting with "#" aside). A theme without the
/// file (the six page templates alone) asks for nothing.
struct theme_settings {
  /// "month_page_mails N": a month of more than N mails gets its index pages
  /// cut into pages of N mails by arrival; 0 (no setting): whole months.
  size_t month_page_mails = 0;
  static constexpr size_t max_month_page_mails = 1000000;
};

/// The settings of `text`. An unknown name, or a value out of range, ends
/// the run with "theme.conf, line <n>: ..." naming the fault.
theme_settings parse_theme_settings(std::string_view text);

/// The settings of the theme whose directory is `templates_fd`: none when
/// it has no "theme.conf"; one it cannot read ends the run with
/// "Impossible to open 'theme.conf'" and the system's error.
theme_settings read_theme_settings(int templates_fd);

struct mime_leaf;
struct listed_attachment;

/// The site's search index below "search", brought up to date during a
/// run when the templates directory holds "search.tpl" (otherwise every
/// member does nothing). Made after the import, it reads which mails the
/// index lacks (all of them with `rebuild`, or when there is no index this
/// program can read); the page pass hands it each body it decodes
/// (take_body), so that no body is decoded twice; complete() takes in the
/// rest from the raw mails below `archive_fd` and starts writing the index's
/// segments; finish() waits for them, writes the index's result data and
/// list of segments, its script "search/search.js" and renders
/// "search.html". A run stopped before finish() leaves the index it found,
/// which the next run completes.
/// Borrows `db` and `pages`, which must outlive it. Ends the run on failure.
class search_index {
 public:
  search_index(sqlite3* db, int archive_fd, page_renderer& pages, bool rebuild);
  ~search_index();
  search_index(const search_index&) = delete;
  search_index& operator=(const search_index&) = delete;

  /// Takes in mail `idx` with the text its page shows (nullptr when the page
  /// shows none) and the texts of its `attachments` (the parts its page
  /// lists, `listed` as publish_attachments lists them: the texts it decoded
  /// are not decoded again), when the index lacks it; mails must come in
  /// ascending order (others are ignored). Reads nothing through `body`,
  /// `attachments` or `listed` after it returns.
  void take_body(int64_t idx, const std::string_view* body,
                 const std::vector<mime_leaf>& attachments,
                 const std::vector<listed_attachment>& listed);

  /// Takes in the mails not handed over (read from their raw files) and
  /// starts writing the index's newest segments on its thread, beside what
  /// the caller writes next; take_body() ignores mails after it. Once is
  /// enough: later calls do nothing.
  void complete();

  /// Completes the index (complete() unless called), waits until it is
  /// written, and writes "search.html" with the list's name and
  /// description; then lets go of the database (its statements are
  /// finalized), so the connection can close.
  void finish(const list_context& list);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

/// Mail numbers from `first` to `last`, both included.
struct mail_range {
  int64_t first = 1;
  int64_t last = INT64_MAX;
  bool operator==(const mail_range&) const = default;
};

/// Which of the mails whose pages and copies are written get an mbox
/// entry: every mail above `last_stored` and the mails in `owed`. The
/// default gives none.
struct mbox_entries {
  int64_t last_stored = INT64_MAX;
  std::vector<mail_range> owed;
  bool due(int64_t n) const;
};

/// Which mails a run's page pass writes the pages of.
struct page_pass {
  /// The pages (with raw copies) of the mails above this number are due.
  int64_t last_published = 0;
  /// The list's highest mail number ("index"); none above it is written.
  int64_t last_number = 0;
  /// -r: the page of every mail, without raw copies, and every thread page.
  bool rewrite_all = false;
  /// The mails among them that get an mbox entry.
  mbox_entries mbox;
};

/// Writes the pages of the mails numbered above `pass.last_published` up to
/// `pass.last_number` (with raw copies, and mbox entries for those that
/// `pass.mbox` says are due), of the older mails that they answer or that
/// answer them and of the older mails whose neighbours they change (by date
/// or in their thread, or their thread's root), and, with
/// `run.thread_pages`, the pages of the threads they are in, removing those
/// of threads they took into another; with `pass.rewrite_all`, the page of
/// every number from 1 to `pass.last_number`, without raw copies, and every
/// thread page. The numbers come from the stored rows, so the cost follows
/// the mails stored whatever `pass.last_number` says. Reads the raw mails
/// below `archive_fd`; renders through `pages` and writes copies below its
/// output directory, mbox entries to `run.mbox_fd`; hands each text shown
/// to `search`. Ends the run on failure.
void write_changed_pages(sqlite3* db, int archive_fd, const list_context& list,
                         const run_switches& run, page_renderer& pages, const page_pass& pass,
                         search_index& search);

/// Rebuilds the four index pages of every month that holds a mail numbered
/// at or above `first_idx`, and the threaded index (with its copy) of every
/// month of a thread that holds a mail numbered above it, through `pages`. Ends the run on failure.
/// Returns the number of months whose indexes it rewrote.
int64_t write_month_indexes(sqlite3* db, const list_context& list, const run_switches& run,
                            page_renderer& pages, int64_t first_idx);

/// Where mail `idx` dated `seconds` (as `strftime('%s', date)` gives them
/// back) has its page below the output directory: "2023-May/000041.html"
/// for mail 42 of May 2023. For links from pages outside the site.
std::string mail_page_path(int64_t idx, int64_t seconds);

/// Writes "index.html" from the per-month counts and the newest mails,
/// through `pages`. Ends the run on failure.
void write_main_index(sqlite3* db, const list_context& list, page_renderer& pages);

/// What a page writer writes: only what the new mails change, or all of it
/// again (a rebuild of the pages or of every month).
enum class page_scope { changed, all };

/// Writes the feed "atom.xml" from "atom.tpl" when the theme has that
/// template: the newest 50 mails by number, each with a summary of its text
/// read from the raw mail below `archive_fd`. The feed changes only with
/// new mails, so with page_scope::changed it is written only when a mail
/// numbered above `last_published` is stored or when it is missing.
/// Ends the run on failure.
void write_feed(sqlite3* db, int archive_fd, const list_context& list, page_renderer& pages,
                int64_t last_published, page_scope scope);
