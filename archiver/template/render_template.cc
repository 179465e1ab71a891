#include "template/render_template.h"

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "base/dirs.h"
#include "base/mapped_file.h"
#include "base/unique_fd.h"

namespace {

FILE* out(const render_state* state) { return state->stream != nullptr ? state->stream : stdout; }

}  // namespace

int write_escaped(render_state* state, const char* text) {
  FILE* f = out(state);
  for (;;) {
    const size_t plain = std::strcspn(text, "&<>\"'");
    fwrite_unlocked(text, 1, plain, f);
    text += plain;
    const char* entity;
    switch (*text) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: return 0;  // the terminating NUL
    }
    fputs_unlocked(entity, f);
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
  const int page_fd =
      openat(output_fd, output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

  // A page cut short (a full disk) must not pass for a complete one.
  bool failed = ferror(page) != 0;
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
