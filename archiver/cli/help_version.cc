// --help and --version, the same in every program.

#include <err.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

const char* package_version() { return PACKAGE_VERSION; }

void exit_with_usage(const program_help& help) {
  std::fprintf(stderr, "Usage: %s %s\n", program_invocation_short_name, help.usage);
  std::exit(1);
}

common_option find_common_option(int argc, char* const* argv, const char* optstring) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) return common_option::none;
    if (std::strcmp(arg, "--help") == 0) return common_option::help;
    if (std::strcmp(arg, "--version") == 0) return common_option::version;
    // Glibc's getopt takes options after operands too, and a short option
    // that needs an argument takes the rest of its word or the next word.
    if (arg[0] != '-' || arg[1] == '\0' || arg[1] == '-') continue;
    for (const char* c = arg + 1; *c != '\0'; ++c) {
      const char* entry = *c == ':' ? nullptr : std::strchr(optstring, *c);
      if (entry == nullptr || entry[1] != ':') continue;
      if (c[1] == '\0') ++i;  // the next word is this option's argument
      break;
    }
  }
  return common_option::none;
}

void answer_common_options(int argc, char* const* argv, const char* optstring,
                           const program_help& help) {
  const common_option asked = find_common_option(argc, argv, optstring);
  if (asked == common_option::none) return;
  const char* name = program_invocation_short_name;
  if (asked == common_option::version)
    std::printf("%s %s\n", name, package_version());
  else
    std::printf(
        "Usage: %s %s\n%s\n\n%s  --help     show this help and exit\n"
        "  --version  show the version and exit\n",
        name, help.usage, help.summary, help.options);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) err(1, "standard output");
  std::exit(0);
}
