#include "template/render_template.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "base/dirs.h"
#include "base/mapped_file.h"
#include "base/rewrite_file.h"
#include "base/unique_fd.h"

namespace {

FILE* out(const render_state* state) { return state->stream != nullptr ? state->stream : stdout; }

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
  unique_fd template_fd(openat(templates_fd, template_name, O_RDONLY | O_CLOEXEC));
  if (!template_fd) err(1, "Impossible to open template '%s'", template_name);
  const int page_fd = open_for_rewrite(output_fd, output_path, 0644);
  if (page_fd < 0) err(1, "failed to create '%s'", output_path);
  FILE* page = fdopen(page_fd, "w");
  if (page == nullptr) err(1, "fdopen failed for '%s'", output_path);
  // Most pages fit: one write per page instead of one per disk block.
  char buffer[64 * 1024];
  setvbuf(page, buffer, _IOFBF, sizeof buffer);

  render_state state;
  state.put_escaped = write_escaped;
  state.put_raw = write_raw;
  state.context = &tree;
  state.stream = page;
  render_fd(&state, template_fd.get());

  // A page cut short (a full disk) must not pass for a complete one. The
  // page was written over its old version: cut what is left of that.
  bool failed = fflush(page) != 0 || ferror(page) != 0 ||
                !finish_rewrite(fileno(page), ftello(page));
  int error = errno;
  if (fclose(page) != 0) {
    failed = true;
    error = errno;
  }
  if (failed) {
    errno = error;
    err(1, "failed to write '%s'", output_path);
  }
}
