// stencilize: converts a "<?cs ... ?>" template, from a file or standard
// input, into the archiver's template language on standard output.

#include <err.h>
#include <unistd.h>

#include <cstdio>

#include "cli/cli.h"
#include "convert.h"
#include "input.h"

int main(int argc, char** argv) {
  answer_common_options(
      argc, argv, "",
      {"[FILE]",
       "Converts a \"<?cs ... ?>\" template, from FILE or standard input, into the archiver's\n"
       "template language on standard output.",
       ""});
  if (argc > 2) {
    std::fputs("usage: stencilize [file]\n", stderr);
    return 1;
  }
  template_input in = argc == 2 ? template_input::read_file(argv[1])
                                : template_input::read_stream(STDIN_FILENO);

  // Output and warnings go out in large blocks, so that an input full of
  // warnings does not cost a write per line; both are flushed at exit, after
  // a fatal error too. The buffers outlive every flush.
  static char stdout_buffer[1 << 16], stderr_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  std::setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);

  if (const char* fatal = convert_template(in.view(), stdout, stderr)) errx(1, "%s", fatal);
  // A conversion that could not be written is no success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) err(1, "write");
  return 0;
}
