#pragma once
// The template engine's door: what the page writers and the preview tool
// may use. A page is a data tree (an ordered JSON value) rendered through a
// template file; the scanning, expressions and loops behind it are internal.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/background_sync.h"
#include "base/keyed_workers.h"
#include "base/run_dirs.h"
#include "base/spill_buffer.h"

class parsed_template;

/// The data tree of a page. Objects keep the order in which keys were
/// inserted; page writers build one per page with the usual
/// nlohmann::ordered_json operations.
using data_tree = nlohmann::ordered_json;

/// The rows of an array of a page that its writer makes one at a time while
/// the page renders, so that a page of many rows never holds them all: a
/// month index of 20,000 mails, a thread page of 20,000 mails.
class row_source {
 public:
  virtual ~row_source() = default;
  /// The number of rows.
  virtual size_t size() const = 0;
  /// Makes row `i` (i < size()) into `row`, which holds null or an earlier
  /// row made by this source; a row may be asked for more than once (a
  /// template may loop over the array twice) and must then be the same.
  virtual void row(size_t i, data_tree& row) = 0;
  /// The keys of each row whose arrays the source makes a row at a time as
  /// well (nested()): row() sets each of them to null, and the page renders
  /// as if the row held the array there. None by default.
  virtual std::span<const std::string_view> nested_keys() const { return {}; }
  /// The rows of the array under the nested key `key` of row `i`; called
  /// only for keys of nested_keys(). The source made may outlive later
  /// calls of row() and nested().
  virtual std::unique_ptr<row_source> nested(size_t /*i*/, std::string_view /*key*/) {
    return nullptr;
  }
};

/// A top-level key of a page whose value is the array of `rows`. The page
/// renders as if the tree held that array under `key` (a key of the same
/// name in the tree is hidden): sections and each loops over the key make
/// one row at a time and keep only the rows that a binding still refers to;
/// any other use (an element by index, a count in an expression) makes the
/// whole array once for the render. A nested key of a row (see
/// row_source::nested_keys) is used the same way: a section or each loop
/// over it makes its rows one at a time, any other use makes its array
/// whole in the row.
struct streamed_rows {
  std::string_view key;
  row_source* rows;
};

/// The largest page that a render may make, 256 MiB: pages are made in
/// memory, and a loop without a useful bound would grow one until memory
/// runs out.
inline constexpr size_t max_page_size = size_t{256} << 20;

/// Whether a run needs a template or does without it.
enum class template_need { required, optional };

/// Whether the templates directory `templates_fd` holds the template
/// `name`: false for a missing optional one. A required one that is
/// missing, and any that is there but cannot be opened or is no regular
/// file (a FIFO would block the run, a directory would render as empty),
/// end the run with "Impossible to open template '<name>'" and the system's
/// error, or "Impossible to open template '<name>': not a regular file".
/// The one way the programs ask for a template before they render it.
bool check_template(int templates_fd, const char* name, template_need need);

/// Renders named templates of one templates directory into page files of
/// one output directory. Borrows the descriptors of `dirs`, which must stay
/// open while it lives. Each template stays mapped, and read into the form
/// that renders it, from one page to the next while its file is unchanged:
/// a run renders one template thousands of times. Not copyable.
///
/// Pages are made on the caller's thread and may be written on threads
/// beside it (see base/keyed_workers.h): render() then hands the page's
/// bytes over and returns.
/// The pages and writes given for one file happen in the order given. A
/// failure on such a thread ends the process at the next render(),
/// write_after() or finish(); with no threads, in the call that failed.
/// Once the threads have been given more than 32 MiB, the output's file
/// system is also synced in the background every quarter second (see
/// base/background_sync.h), so that the run's final sync has little left.
class page_renderer {
 public:
  /// Writes the pages on `threads` threads beside the caller, or on the
  /// caller when 0. Threads inherit the process's confinement only when
  /// they start after it: make the renderer after confining.
  explicit page_renderer(const run_dirs& dirs, unsigned threads = 0);
  /// Waits for what is still being written, then as finish().
  ~page_renderer();
  page_renderer(const page_renderer&) = delete;
  page_renderer& operator=(const page_renderer&) = delete;

  /// Renders the template `template_name` (a file name below
  /// dirs().templates_fd) with `tree` into `output_path` (below
  /// dirs().output_fd; its directories must exist), created with mode 0644
  /// or written over (see base/rewrite_file.h). Takes over `tree`. Ends the
  /// process with status 1 and a message when the template cannot be opened
  /// ("Impossible to open template '%s'"), the page would pass
  /// max_page_size ("page too large: ...", the page's file left as it was),
  /// the page cannot be created ("failed to create '%s'") or the page cannot
  /// be written completely ("failed to write '%s'").
  void render(data_tree tree, const char* template_name, const char* output_path);
  /// The same, with arrays of the page made while it renders (borrowed for
  /// the call).
  void render(data_tree tree, std::span<const streamed_rows> streams, const char* template_name,
              const char* output_path);

  /// Writes `bytes` to `path` as render() writes a page, with its messages
  /// on failure ("failed to create '%s'", "failed to write '%s'").
  void write_file(std::string_view path, std::string bytes);
  /// The same with bytes that may have gone to a temporary file; ends the
  /// run with "failed to write '%s'" when they could not be written there.
  void write_file(std::string_view path, spill_buffer bytes);

  /// Removes `path` if it is there, in line with its writes.
  void remove(std::string_view path);

  /// A write of the output directory that belongs in line with the pages:
  /// `job` gets dirs().output_fd and runs after everything given before for
  /// the folder of `path` (a file as render() names it, or a folder's name
  /// and "/" for a job on that folder's files) and before what is given
  /// after. The files of one folder are written by one thread, in the order
  /// given. What `job` returns ends the run as a page's failure does.
  /// `bytes` is about what it holds, counted against the bytes that may
  /// wait to be written.
  using output_job = std::function<std::optional<job_failure>(int output_fd)>;
  void write_after(std::string_view path, output_job job, size_t bytes = 0);

  /// Waits until every page and job given so far is written. Ends the
  /// process with status 1 and the first failure's message, if any.
  void finish();

  /// Whether the templates directory holds `template_name`: optional page
  /// kinds are written only when their template is there. One that is
  /// there but cannot be opened ends the run (see check_template).
  bool has_template(const char* template_name) const;

  const run_dirs& dirs() const { return dirs_; }

  /// The pages render() has made so far (a run's progress); any thread may
  /// ask.
  int64_t pages_rendered() const { return rendered_.load(std::memory_order_relaxed); }

 private:
  struct cached_template;
  struct page_buffer;
  parsed_template& template_form(const char* name);
  [[noreturn]] void end_run(const job_failure& f);
  void end_run_on_failure();
  // Gives `job` to the thread of `path`'s folder.
  void hand_over(std::string_view path, keyed_workers::job job, size_t bytes);

  std::atomic<int64_t> rendered_{0};  // pages made by render()
  run_dirs dirs_;
  std::vector<cached_template> cache_;
  std::unique_ptr<page_buffer> page_;  // the page being made, kept for the next
  unsigned threads_;
  size_t handed_over_ = 0;      // bytes given to the threads so far
  background_sync early_sync_;  // started once much was handed over
  keyed_workers workers_;       // writes the pages made; goes first
};

/// Appends `text` to `out` escaped as the pages' escaping hook escapes a
/// {{name}} value: "&", "<", ">", '"' and "'" as HTML entities, and U+FFFD in
/// place of each control character (C0 but tab, line feed, form feed and
/// carriage return, a NUL byte included; DEL; U+0080 to U+009F), of each
/// noncharacter and of each ill-formed UTF-8 sequence. For HTML that page writers build from mail
/// text.
void append_html_escaped(std::string& out, std::string_view text);

/// Renders the whole template file open on `fd` with `data` to `out`, with
/// the escaping of the pages. The file is mapped read-only for the call and
/// must not change meanwhile; `fd` is not closed. Returns 0 (an empty file
/// writes nothing); 1 when the render stopped because the output passed
/// max_page_size, which is checked where `out` can tell its position (a
/// file, not a pipe); or -1 with errno set when the template's status
/// cannot be read or it cannot be mapped (EISDIR for a directory).
int render_fd(int fd, const data_tree& data, FILE* out);
