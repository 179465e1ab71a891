#pragma once
// The page of one mail, its plain-text copy and its mbox entry.

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/mapped_file.h"
#include "base/sqlite.h"
#include "pages/attachments.h"
#include "pages/mbox_writer.h"
#include "pages/month_pages.h"
#include "pages/navigation.h"
#include "pages/pages.h"
#include "pages/permalink.h"
#include "pages/raw_mails.h"
#include "pages/thread_tree.h"

/// The text of a mail's page: the text of the raw mail `mail` decoded to
/// UTF-8, or nullopt for a file that holds no header block.
std::optional<std::string> mail_text(std::string_view mail);

/// What the search takes in of a raw mail besides its head.
struct searched_texts {
  std::optional<std::string> text;  ///< as mail_text gives it
  std::vector<searched_attachment> attachments;
};
searched_texts mail_searched_texts(std::string_view mail);

/// Page writers read a raw mail of up to this many bytes into a buffer kept
/// from one mail to the next (read_file_at); a larger one is mapped.
inline constexpr size_t max_mail_read = size_t{1} << 20;

/// The text shown for a spam mail and for one whose author refused
/// archiving, in place of the body.
inline constexpr char spam_text[] = "The message is a spam";
inline constexpr char deleted_text[] =
    "The author explicitly requested no archives via X-No-Archive header";

/// A mail's text as its page shows it, and that text as HTML.
struct shown_text {
  std::string content;
  std::string content_html;
};

/// The texts that mail pages showed, kept for the thread pages written
/// soon after them, so that no text is decoded twice: at most `max_bytes`
/// of them, the lowest mail numbers dropped first. Not copyable.
class shown_texts {
 public:
  shown_texts() = default;
  shown_texts(const shown_texts&) = delete;
  shown_texts& operator=(const shown_texts&) = delete;

  /// Keeps the text of mail `idx` (copies of both strings).
  void keep(int64_t idx, const std::string& content, const std::string& content_html);
  /// Takes out the text of mail `idx`; nullopt when it is not kept.
  std::optional<shown_text> take(int64_t idx);

  static constexpr size_t max_bytes = size_t{1} << 20;

 private:
  std::map<int64_t, shown_text> texts_;
  size_t bytes_ = 0;
};

/// What mail_page_writer::write writes beside a mail's page.
enum class page_copies {
  none,           ///< the page alone: written again for its neighbours or replies, or -r
  copy,           ///< and the plain-text copy
  copy_and_mbox,  ///< and the plain-text copy and the mbox entry
};

/// Writes mail pages one after another with the same statements (the
/// mail's row, its parent, its replies, its neighbours), prepared once by
/// the constructor and reset after each page. Reads raw mails below
/// `archive_fd`, renders pages through `pages` and writes copies below
/// pages.dirs().output_fd; when the theme has the template, it writes each
/// mail's page by Message-ID beside its page (pages/permalink.h); it hands
/// each text it shows to `search` (when not null). Its mails' threads come
/// from `threads` (with rows when the run writes thread pages), the pages
/// of its month that list each mail from `months`. Borrows `list`, `run`,
/// `db`, `threads`, `months`, `archive_fd`, `pages` and `search`,
/// which must outlive it. With
/// page_scope::all, every page written also writes its attachments again (a
/// rebuild of all pages); otherwise only the pages of newly published mails
/// do. The database must not change while the writer lives: it keeps the
/// links it made last and walks along the mails' dates. Ends the run with
/// "Invalid sql: %s" when a statement cannot be prepared. Not copyable.
class mail_page_writer {
 public:
  mail_page_writer(const list_context& list, const run_switches& run, sqlite3* db,
                   thread_cache& threads, month_pages& months, int archive_fd, page_renderer& pages,
                   page_scope scope, search_index* search = nullptr);
  mail_page_writer(const mail_page_writer&) = delete;
  mail_page_writer& operator=(const mail_page_writer&) = delete;

  /// Writes the page of mail number `n` from its database row into its
  /// month folder, and the `copies` beside it (for a spam or deleted mail a
  /// copy is not written: the copy and any attachment files are removed).
  /// Its attachments go to the folder named like the page without ".html":
  /// all written again with a copy or with `rebuild`, else only those
  /// missing. A number without a row writes
  /// nothing. Reads the raw mail itself unless `ahead` holds it (read by
  /// raw_mails; it is not used after the call). Ends the run on failure.
  void write(int64_t n, page_copies copies, raw_mail* ahead = nullptr);

  /// Keeps the text of each page written from now on in `texts` (when not
  /// null), for the thread pages. Borrows `texts`, which must outlive the
  /// writer.
  void keep_texts(shown_texts* texts) { texts_ = texts; }

 private:
  void make_folder(const std::string& folder);
  /// The page's data from the current row of `row_` and the parent and
  /// replies it names; `text` is the mail's decoded text (nullopt for a
  /// spam or deleted mail, or one that could not be read), `raw` its bytes
  /// (empty for such a mail), whose head gives To, Cc, the Date as sent and
  /// the reply link's addresses and ids.
  data_tree page_data(const std::string& stem, bool spam, bool deleted,
                      std::optional<std::string> text, std::string_view raw);
  /// Writes the plain-text copy at `copy_path` and, with `mbox_entry`,
  /// appends the mbox entry, both from `raw` with a "From " line of the
  /// stored `seconds`. Ends the run when the mail could not be read or a
  /// write fails.
  void write_copies(const std::string& copy_path, int64_t seconds, const file_map& raw,
                    bool mbox_entry);
  /// The plain-text copy of a mail up to handed_over_at_most bytes: made in
  /// memory and handed to the folder's thread. `unread` is the failure to
  /// report when the mail could not be read whole (the copy then holds the
  /// "From " line alone).
  void write_copy_after(const std::string& copy_path, const std::string& from_line,
                        const file_map& raw, const std::optional<job_failure>& unread);
  /// The "ref"-like object of mail `idx`; null when it has no row. Made
  /// from `row` (the columns of mail_by_number_sql) when it is not kept and
  /// `row` is not null, else read.
  data_tree other(int64_t idx, const sqlite_stmt* row = nullptr);
  /// Adds the keys that lead to the neighbours of mail `n`, whose row row_
  /// holds.
  void add_navigation(data_tree& page, int64_t n);

  const list_context& list_;
  const run_switches& run_;
  month_pages& months_;  // which page of its month lists each mail
  int archive_fd_;
  bool rebuild_;
  page_renderer& pages_;
  permalink_writer permalinks_;
  sqlite_stmt row_;
  sqlite_stmt parent_;
  sqlite_stmt replies_;
  sqlite_stmt other_;
  // The results of other() last used, the latest first, and where each is.
  using recent_others = std::list<std::pair<int64_t, data_tree>>;
  recent_others others_;
  std::unordered_map<int64_t, recent_others::iterator> others_at_;
  mail_navigator navigator_;
  std::optional<thread_tree_maker> trees_;  // with thread pages: the tree under each page
  search_index* search_;
  shown_texts* texts_ = nullptr;
  std::optional<mbox_writer> mbox_;
  std::string last_folder_;  // the folder made last, so each is made once per run
  std::unordered_set<std::string> made_folders_;  // month folders this run made
  raw_mail read_;  // the raw mails it reads itself, one after another
};
