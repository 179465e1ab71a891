#include "template/render_template.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/dirs.h"
#include "base/fd_io.h"
#include "base/mapped_file.h"
#include "base/rewrite_file.h"
#include "base/unique_fd.h"

namespace {

FILE* out(const render_state* state) { return state->stream != nullptr ? state->stream : stdout; }

/// The templates of the run, each kept mapped from one page to the next as
/// long as its file is the one that was mapped: a run renders one template
/// thousands of times, and opening and mapping it anew for every page costs
/// more than the rest of the page's writing. Every render looks the file up
/// again, so a template that is replaced or edited (another inode, size or
/// modification time) is mapped afresh for the next page.
class template_cache {
 public:
  /// The bytes of `name` below `templates_fd`; empty for an empty file or
  /// one that cannot be mapped (the page is then left empty). Ends the run
  /// when the template cannot be opened. The view lives until the next call.
  std::string_view text(const char* name) {
    entry* e = find(name);
    struct stat st;
    if (e != nullptr && fstatat(templates_fd, name, &st, 0) == 0 && e->same_file(st))
      return e->map.view();
    unique_fd fd(openat(templates_fd, name, O_RDONLY | O_CLOEXEC));
    if (!fd) err(1, "Impossible to open template '%s'", name);
    if (e == nullptr) e = &entries_.emplace_back(entry{name, {}, {}});
    e->map = mapped_file();
    if (fstat(fd.get(), &e->st) != 0 || S_ISDIR(e->st.st_mode)) {
      e->st = {};
      return {};
    }
    if (e->st.st_size > 0 && !e->map.map(fd.get(), static_cast<size_t>(e->st.st_size))) e->st = {};
    return e->map.view();
  }

 private:
  struct entry {
    std::string name;
    struct stat st;
    mapped_file map;
    bool same_file(const struct stat& now) const {
      return st.st_ino != 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev &&
             now.st_size == st.st_size && now.st_mtim.tv_sec == st.st_mtim.tv_sec &&
             now.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
             now.st_ctim.tv_sec == st.st_ctim.tv_sec && now.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
    }
  };
  entry* find(const char* name) {
    for (entry& e : entries_)
      if (e.name == name) return &e;
    return nullptr;
  }
  std::vector<entry> entries_;
};

}  // namespace

namespace {

// What write_escaped does with each byte: copy it, write an entity, or put
// U+FFFD in place of a control character, which an HTML page cannot hold
// (mail text carries such bytes now and then: backspaces, escapes). 0xC2
// starts the UTF-8 form of the C1 controls U+0080 to U+009F.
enum byte_class : unsigned char { copy, entity, control, c1_lead };

constexpr auto escape_classes = [] {
  std::array<byte_class, 256> t{};
  for (int c = 1; c < 0x20; ++c) t[c] = control;
  t['\t'] = t['\n'] = t['\f'] = t['\r'] = copy;
  t[0x7f] = control;
  for (unsigned char c : {'&', '<', '>', '"', '\''}) t[c] = entity;
  t[0xc2] = c1_lead;
  return t;
}();

constexpr const char replacement_character[] = "\xef\xbf\xbd";

}  // namespace

int write_escaped(render_state* state, const char* text) {
  FILE* f = out(state);
  for (;;) {
    const char* run = text;
    while (*text != '\0' && escape_classes[static_cast<unsigned char>(*text)] == copy) ++text;
    fwrite_unlocked(run, 1, static_cast<size_t>(text - run), f);
    switch (*text) {
      case '\0': return 0;
      case '&': fputs_unlocked("&amp;", f); break;
      case '<': fputs_unlocked("&lt;", f); break;
      case '>': fputs_unlocked("&gt;", f); break;
      case '"': fputs_unlocked("&quot;", f); break;
      case '\'': fputs_unlocked("&#39;", f); break;
      default:
        if (escape_classes[static_cast<unsigned char>(*text)] == control) {
          fputs_unlocked(replacement_character, f);
        } else if (static_cast<unsigned char>(text[1]) >= 0x80 &&
                   static_cast<unsigned char>(text[1]) <= 0x9f) {
          fputs_unlocked(replacement_character, f);
          ++text;
        } else {
          fputc_unlocked(*text, f);  // 0xC2 leading an ordinary character
        }
    }
    ++text;
  }
}

int write_raw(render_state* state, const char* text) {
  fputs_unlocked(text, out(state));
  return 0;
}

int render_fd(render_state* state, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (st.st_size == 0) return 0;
  mapped_file map;
  if (!map.map(fd, static_cast<size_t>(st.st_size))) return -1;
  const std::string_view text = map.view();
  render_text(*state, text.data(), text.data() + text.size(), nullptr);
  return 0;
}

void render_template(data_tree tree, const char* template_name, const char* output_path) {
  static template_cache templates;
  const std::string_view text = templates.text(template_name);
  rewrite_file page(output_fd, output_path, 0644);
  if (!page.ok()) err(1, "failed to create '%s'", output_path);

  // The page is made in memory and written with one call.
  char* bytes = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&bytes, &length);
  if (stream == nullptr) std::abort();  // out of memory
  render_state state;
  state.put_escaped = write_escaped;
  state.put_raw = write_raw;
  state.context = &tree;
  state.stream = stream;
  render_text(state, text.data(), text.data() + text.size(), nullptr);
  if (fclose(stream) != 0) std::abort();
  const std::unique_ptr<char, decltype(&std::free)> owned(bytes, &std::free);

  // A page cut short (a full disk) must not pass for a complete one. The
  // page was written over its old version: cut what is left of that.
  if (!write_all(page.fd(), std::string_view(bytes, length)) ||
      !page.finish(static_cast<off_t>(length)))
    err(1, "failed to write '%s'", output_path);
}
