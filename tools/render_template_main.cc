// render-template: previews a template for its author. Renders TEMPLATE with
// the data tree read from the JSON file DATA ("-" for standard input; none:
// an empty object) to standard output, through the same engine and escaping
// hooks as the archiver's pages.

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/unique_fd.h"
#include "cli/cli.h"
#include "template/template.h"

namespace {

constexpr program_help help{
    "TEMPLATE [DATA]",
    "Renders TEMPLATE with the data of the JSON file DATA (\"-\": standard input; none: an\n"
    "empty object) to standard output, as the archiver renders its pages.",
    ""};

[[noreturn]] void usage() { exit_with_usage(help); }

// Reads everything from fd; ends the program naming `what` on a read error.
std::string read_all(int fd, const char* what) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err(1, "%s", what);
    }
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

// The data tree from the JSON file `path` ("-": standard input). JSON
// integers become integers, other numbers floats. Ends the program with one
// line naming the file when it cannot be read, is not JSON, or its top level
// is not an object.
data_tree read_data(const char* path) {
  const bool from_stdin = std::strcmp(path, "-") == 0;
  const char* const name = from_stdin ? "standard input" : path;
  std::string text;
  if (from_stdin) {
    text = read_all(STDIN_FILENO, name);
  } else {
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) err(1, "%s", name);
    text = read_all(fd.get(), name);
  }
  data_tree tree;
  try {
    tree = data_tree::parse(text);
  } catch (const data_tree::parse_error& e) {
    // Drop the library's "[json.exception.parse_error.N] " tag.
    const char* what = e.what();
    if (const char* tag_end = std::strstr(what, "] "); what[0] == '[' && tag_end != nullptr)
      what = tag_end + 2;
    errx(1, "%s: invalid JSON: %s", name, what);
  }
  if (!tree.is_object()) errx(1, "%s: the top level is not a JSON object", name);
  return tree;
}

}  // namespace

int main(int argc, char** argv) {
  answer_common_options(argc, argv, "", help);
  opterr = 0;
  if (getopt(argc, argv, "") != -1) {
    warnx("invalid option -- '%c'", optopt);
    usage();
  }
  argc -= optind;
  argv += optind;
  if (argc < 1 || argc > 2) usage();
  const char* const template_path = argv[0];

  unique_fd template_fd(open(template_path, O_RDONLY | O_CLOEXEC));
  if (!template_fd) err(1, "Impossible to open template '%s'", template_path);
  const data_tree data = argc == 2 ? read_data(argv[1]) : data_tree::object();

  const int rendered = render_fd(template_fd.get(), data, stdout);
  if (rendered < 0) err(1, "Impossible to read template '%s'", template_path);
  if (rendered > 0) errx(1, "page too large: the page passes %zu MiB", max_page_size >> 20);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) err(1, "standard output");
  return 0;
}
