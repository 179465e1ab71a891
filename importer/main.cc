// archiver-import: appends mails to a list directory from mboxes, Maildirs
// or, with no file named, one mail on standard input (a mail server's pipe,
// a list manager's hook, a local delivery agent).

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "cli/cli.h"
#include "mail_import.h"
#include "run/run.h"

namespace {

constexpr program_help help{
    "[-ouv] [-a address] [-d description] -m <mailing list> [mbox | maildir]...",
    "Appends mails from mboxes, Maildirs or (with no file) standard input to a list directory.",
    "  -m DIR   the list directory (made with archive/, control/ and 'index' when missing\n"
    "           or empty; its parent must exist)\n"
    "  -a ADDR  'control/listaddress' where it is missing\n"
    "  -d TEXT  'desc' where it is missing\n"
    "  -u       skip a mail whose bytes are those of a mail already in the list\n"
    "  -o       the mboxes are mboxo (only '>From ' is unquoted); default mboxrd\n"
    "  -v       end with a line of the mails added and skipped\n"};

constexpr const char* optstring = "a:d:m:ouv";

struct options {
  const char* list_dir = nullptr;
  new_list created;
  bool skip_known = false;
  bool verbose = false;
  mbox_quoting quoting = mbox_quoting::mboxrd;
  std::vector<const char*> sources;
};

options parse_options(int argc, char** argv) {
  answer_common_options(argc, argv, optstring, help);
  options opt;
  int ch;
  while ((ch = getopt(argc, argv, optstring)) != -1) {
    switch (ch) {
      case 'a':
        opt.created.address = optarg;
        break;
      case 'd':
        opt.created.description = optarg;
        break;
      case 'm':
        opt.list_dir = optarg;
        break;
      case 'o':
        opt.quoting = mbox_quoting::mboxo;
        break;
      case 'u':
        opt.skip_known = true;
        break;
      case 'v':
        opt.verbose = true;
        break;
      default:
        exit_with_usage(help);
    }
  }
  if (opt.list_dir == nullptr) exit_with_usage(help);
  opt.sources.assign(argv + optind, argv + argc);
  return opt;
}

// A source opened before confinement: a Maildir's directory, or an mbox.
struct source {
  const char* name;
  unique_fd fd;
  bool maildir;
};

}  // namespace

int main(int argc, char** argv) {
  const options opt = parse_options(argc, argv);

  // Every source is opened before anything is written, so that a name
  // mistyped ends the import before it begins.
  std::vector<source> sources;
  for (const char* name : opt.sources) {
    unique_fd fd(open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) err(1, "Unable to open %s", name);
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
      errx(1, "%s is neither an mbox nor a Maildir", name);
    sources.push_back({name, std::move(fd), S_ISDIR(st.st_mode)});
  }
  // A mail server's pipe keeps a mail to try again later when the command
  // ends with EX_TEMPFAIL, and bounces it on any other failure: a delivery
  // that fails for want of its list directory, its lock or room to write
  // says to try again.
  const int failure_status = sources.empty() ? EX_TEMPFAIL : 1;
  const unique_fd list_fd = open_list_dir(opt.list_dir, failure_status);

  // The sources are open; what is left is reading below the Maildirs and
  // writing below the list directory.
  {
    sandbox_rules rules;
    rules.allow_output(list_fd.get());
    for (const source& s : sources)
      if (s.maildir) rules.allow_read(s.fd.get());
    rules.enter();
  }

  list_appender list(list_fd.get(), opt.list_dir, opt.created, opt.skip_known, failure_status);
  bool ok = true;
  if (sources.empty()) ok = import_one_mail(STDIN_FILENO, "standard input", list);
  for (const source& s : sources) {
    if (s.maildir)
      ok &= import_maildir(s.fd.get(), s.name, list);
    else
      ok &= import_mbox(s.fd.get(), s.name, opt.quoting, list);
    list.commit();
  }
  list.commit();
  if (opt.verbose)
    std::fprintf(stderr, "%s: %lld mails added, %lld skipped\n", program_invocation_short_name,
                 static_cast<long long>(list.added()), static_cast<long long>(list.skipped()));
  return ok ? 0 : 1;
}
