#include "template/render_template.h"

#include <err.h>
#include <fcntl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/fd_io.h"
#include "base/mapped_file.h"
#include "base/rewrite_file.h"
#include "base/spill_buffer.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "template/html_escape.h"
#include "template/parsed_template.h"
#include "template/template.h"

namespace {

FILE* out(const render_state* state) { return state->stream != nullptr ? state->stream : stdout; }

/// Whether `now` describes the file that `then` described when it was
/// mapped: same inode, size, and modification and change times.
bool same_file(const struct stat& then, const struct stat& now) {
  return then.st_ino != 0 && now.st_ino == then.st_ino && now.st_dev == then.st_dev &&
         now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == then.st_mtim.tv_nsec && now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

void put_replacement(FILE* f) {
  fwrite_unlocked(replacement_character.data(), 1, replacement_character.size(), f);
}

}  // namespace

int write_escaped(render_state* state, const char* text) {
  FILE* f = out(state);
  html_escape::escape(
      text, [f](std::string_view piece) { fwrite_unlocked(piece.data(), 1, piece.size(), f); });
  return 0;
}

int write_raw(render_state* state, const char* text) {
  FILE* f = out(state);
  for (;;) {
    // ASCII bytes and well-formed sequences go out in one piece, up to the
    // NUL or to a sequence that is ill-formed.
    const char* run = text;
    html_escape::sequence seq{0, true};
    for (;;) {
      while (static_cast<unsigned char>(*text) >= 0x01 && static_cast<unsigned char>(*text) < 0x80)
        ++text;
      if (*text == '\0') break;
      // A sequence is at most four bytes long and ends at the NUL.
      seq = html_escape::read_non_ascii(std::string_view(text, strnlen(text, 4)), true);
      if (!seq.keep) break;
      text += seq.length;
    }
    fwrite_unlocked(run, 1, static_cast<size_t>(text - run), f);
    if (*text == '\0') return 0;
    put_replacement(f);
    text += seq.length;
  }
}

// One template of the renderer's cache: its file's status when it was
// mapped, the mapping, and the form read from it, which serves every page
// while the file stays the same.
struct page_renderer::cached_template {
  std::string name;
  struct stat st;
  mapped_file map;
  std::unique_ptr<parsed_template> parsed;
};

// The page being made: a stream whose bytes collect in `bytes`. It serves
// page after page, so its memory grows to the largest page once instead of
// being allocated (and zeroed) anew for each. A page that passes 1 MiB goes
// on in a temporary file (see base/spill_buffer.h), so that a page of many
// megabytes (a month of 20,000 mails, a thread as long) is not held in
// memory; its file is written from there once the page is whole, so that a
// page that fails is never begun over the old one.
struct page_renderer::page_buffer {
  const int output_fd;
  spill_buffer bytes;
  FILE* stream = nullptr;

  explicit page_buffer(int output_fd) : output_fd(output_fd), bytes(output_fd) {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
      static_cast<spill_buffer*>(cookie)->append(std::string_view(data, size));
      return static_cast<ssize_t>(size);
    };
    // The renderer's size check asks for the position (ftello); a seek to
    // the start begins the next page.
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
      spill_buffer& bytes = *static_cast<spill_buffer*>(cookie);
      if (whence == SEEK_SET && *offset == 0) {
        bytes.clear();
        return 0;
      }
      if (whence == SEEK_CUR && *offset == 0) {
        *offset = bytes.size();
        return 0;
      }
      errno = EINVAL;
      return -1;
    };
    stream = fopencookie(&bytes, "w", io);
    if (stream == nullptr) std::abort();  // out of memory
  }
  ~page_buffer() { fclose(stream); }
  page_buffer(const page_buffer&) = delete;
  page_buffer& operator=(const page_buffer&) = delete;

  /// Empties the buffer for the next page. A page far larger than most is
  /// not kept in memory for the rest of the run.
  void start() {
    if (fseeko(stream, 0, SEEK_SET) != 0) std::abort();
    if (bytes.memory().capacity() > kept_bytes) std::string().swap(bytes.memory());
  }
  /// The page made since start(), in memory (copied, or handed over whole
  /// when too large to keep for the next page) or in its temporary file.
  spill_buffer take() {
    if (fflush(stream) != 0) std::abort();  // out of memory
    if (bytes.spilled()) return std::exchange(bytes, spill_buffer(output_fd));
    spill_buffer page(-1);
    if (bytes.memory().capacity() <= kept_bytes)
      page.memory() = bytes.memory();
    else
      page.memory().swap(bytes.memory());
    return page;
  }
  static constexpr size_t kept_bytes = size_t{4} << 20;
};

// Pages and writes wait for the threads up to this many for each, and as
// long as their bytes stay within the budget: enough that the run goes on
// to its month indexes while the last pages are written, little beside the
// run's memory.
constexpr size_t writes_queued_per_thread = 256;
constexpr size_t bytes_queued = size_t{4} << 20;
// A run that writes more than this starts syncing in the background; the
// many runs that write little (a cron run's few mails, a small list) never
// do.
constexpr size_t early_sync_after = size_t{32} << 20;
constexpr unsigned early_sync_interval_ms = 250;

page_renderer::page_renderer(const run_dirs& dirs, unsigned threads)
    : dirs_(dirs),
      page_(std::make_unique<page_buffer>(dirs.output_fd)),
      threads_(threads),
      early_sync_(dirs.output_fd, early_sync_interval_ms),
      workers_(threads, writes_queued_per_thread, bytes_queued) {}

page_renderer::~page_renderer() { finish(); }

bool check_template(int templates_fd, const char* name, template_need need) {
  const unique_fd fd(openat(templates_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd && errno == ENOENT && need == template_need::optional) return false;
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) err(1, "Impossible to open template '%s'", name);
  if (!S_ISREG(st.st_mode)) errx(1, "Impossible to open template '%s': not a regular file", name);
  return true;
}

bool page_renderer::has_template(const char* template_name) const {
  return check_template(dirs_.templates_fd, template_name, template_need::optional);
}

void page_renderer::end_run(const job_failure& f) {
  workers_.wait();  // what is being written ends before the process does
  exit_with(f);
}

void page_renderer::end_run_on_failure() {
  if (std::optional<job_failure> f = workers_.failure()) end_run(*f);
}

void page_renderer::finish() {
  if (std::optional<job_failure> f = workers_.wait()) end_run(*f);
}

// The parsed form of `name` below the templates directory; of an empty
// text for an empty file. Ends the run, before the page is touched, when the
// template cannot be opened or mapped or is not a regular file (a FIFO, a
// directory, a device), which would otherwise give an empty page over the
// one there and a run that reports success. Every render looks the file up
// again, so a template that is replaced or edited is mapped afresh for the
// next page. The form lives until the next call.
parsed_template& page_renderer::template_form(const char* name) {
  cached_template* e = nullptr;
  for (cached_template& c : cache_)
    if (c.name == name) e = &c;
  struct stat st;
  if (e != nullptr && fstatat(dirs_.templates_fd, name, &st, 0) == 0 && same_file(e->st, st))
    return *e->parsed;
  file_map f = map_file_at(dirs_.templates_fd, name, empty_file::empty_text);
  if (f.failed == file_map::map_failed && !S_ISREG(f.st.st_mode))
    end_run({0, std::string("Impossible to open template '") + name + "': not a regular file"});
  if (f.failed != file_map::none)
    end_run({f.error, std::string("Impossible to open template '") + name + "'"});
  if (e == nullptr) e = &cache_.emplace_back(cached_template{name, {}, {}, nullptr});
  e->st = f.st;
  e->parsed.reset();  // it reads the old mapping
  e->map = std::move(f.contents);
  e->parsed = std::make_unique<parsed_template>(e->map.view());
  return *e->parsed;
}

namespace {

/// Renders the template `code` over `data` into `out` with the page hooks;
/// false when the page passed max_page_size and was cut there.
bool render_page(parsed_template& code, const data_tree& data, FILE* out,
                 std::span<const streamed_rows> streams = {}) {
  render_state state;
  use_streams(state, streams);
  state.put_escaped = write_escaped;
  state.put_raw = write_raw;
  state.context = &data;
  state.stream = out;
  state.max_output = max_page_size;
  render_parsed(state, code);
  return !state.too_large;
}

}  // namespace

int render_fd(int fd, const data_tree& data, FILE* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (st.st_size == 0) return 0;
  mapped_file map;
  if (!map.map(fd, static_cast<size_t>(st.st_size))) return -1;
  parsed_template code(map.view());
  return render_page(code, data, out) ? 0 : 1;
}

namespace {

// The files of one folder are written by one thread: the file system makes
// the files of a folder one at a time, and threads making files side by
// side in one folder mostly wait for each other. A file's writes are then
// in order too.
size_t path_key(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::hash<std::string_view>()(path.substr(0, slash == path.npos ? 0 : slash));
}

/// Writes `bytes` to `output_path` below `output_fd`.
std::optional<job_failure> write_page(int output_fd, const std::string& output_path,
                                      std::string_view bytes) {
  rewrite_file file(output_fd, output_path.c_str(), 0644);
  if (!file.ok()) return job_failure{errno, "failed to create '" + output_path + "'"};
  // A page cut short (a full disk) must not pass for a complete one. The
  // page was written over its old version: cut what is left of that.
  if (!write_all(file.fd(), bytes) || !file.finish(static_cast<off_t>(bytes.size())))
    return job_failure{errno, "failed to write '" + output_path + "'"};
  return std::nullopt;
}

/// Writes `bytes` to `output_path` below `output_fd`, from its temporary
/// file a piece at a time.
std::optional<job_failure> write_spilled(int output_fd, const std::string& output_path,
                                         const spill_buffer& bytes) {
  rewrite_file file(output_fd, output_path.c_str(), 0644);
  if (!file.ok()) return job_failure{errno, "failed to create '" + output_path + "'"};
  if (!bytes.write_to(file.fd()) || !file.finish(bytes.size()))
    return job_failure{errno, "failed to write '" + output_path + "'"};
  return std::nullopt;
}

}  // namespace

void page_renderer::render(data_tree tree, const char* template_name, const char* output_path) {
  render(std::move(tree), {}, template_name, output_path);
}

void page_renderer::render(data_tree tree, std::span<const streamed_rows> streams,
                           const char* template_name, const char* output_path) {
  end_run_on_failure();  // before the page is made
  parsed_template& code = template_form(template_name);
  // The page is made in memory and written with one call.
  page_->start();
  const bool fits = render_page(code, tree, page_->stream, streams);
  tree = nullptr;  // the page's data is not kept while its bytes wait
  spill_buffer page = page_->take();
  if (!fits)
    end_run({0, std::string("page too large: '") + output_path + "' from '" + template_name +
                    "' passes " + std::to_string(max_page_size >> 20) + " MiB"});
  write_file(output_path, std::move(page));
  rendered_.fetch_add(1, std::memory_order_relaxed);
}

void page_renderer::write_file(std::string_view path, spill_buffer bytes) {
  if (!bytes.spilled()) {
    write_file(path, std::move(bytes.memory()));
    return;
  }
  if (bytes.error() != 0)
    end_run({bytes.error(), "failed to write '" + std::string(path) + "'"});
  const size_t size = static_cast<size_t>(bytes.size());
  hand_over(
      path,
      [fd = dirs_.output_fd, path = std::string(path),
       bytes = std::make_shared<spill_buffer>(std::move(bytes))] {
        return write_spilled(fd, path, *bytes);
      },
      size);
}

void page_renderer::write_file(std::string_view path, std::string bytes) {
  const size_t size = bytes.size();
  hand_over(
      path,
      [fd = dirs_.output_fd, path = std::string(path), bytes = std::move(bytes)] {
        return write_page(fd, path, bytes);
      },
      size);
}

void page_renderer::remove(std::string_view path) {
  hand_over(
      path,
      [fd = dirs_.output_fd, path = std::string(path)] {
        unlinkat(fd, path.c_str(), 0);
        return std::optional<job_failure>();
      },
      0);
}

void page_renderer::hand_over(std::string_view path, keyed_workers::job job, size_t bytes) {
  end_run_on_failure();
  workers_.submit(path_key(path), std::move(job), bytes);
  handed_over_ += bytes;
  if (threads_ > 0 && handed_over_ > early_sync_after) early_sync_.start();
  end_run_on_failure();
}

void page_renderer::write_after(std::string_view path, output_job job, size_t bytes) {
  hand_over(
      path, [fd = dirs_.output_fd, job = std::move(job)] { return job(fd); }, bytes);
}
