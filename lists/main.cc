// archiver-lists: the page of all lists. Reads the databases of several
// lists' sites, each only read and each within a few indexed queries, and
// renders "lists.tpl" into a directory of its own: each list's name,
// description, address, mail count, first and last month and newest mail,
// linked to its site. A site that cannot be read is reported and left out;
// the others are listed all the same.

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/output_dir.h"
#include "base/run_dirs.h"
#include "base/unique_fd.h"
#include "cli/cli.h"
#include "pages/pages.h"
#include "run/run.h"
#include "site_summary.h"
#include "store/store.h"
#include "template/template.h"

namespace {

/// Status of a run that wrote the page but left out a list it could not read.
constexpr int status_lists_left_out = 2;

/// One list of the command line: its list directory (-m) and its site (-A).
struct list_arg {
  const char* list_dir;
  const char* archive_dir;
};

struct options {
  const char* templates_dir = nullptr;
  const char* output_dir = nullptr;
  const char* base_url = nullptr;
  int busy_ms = 10000;
  std::vector<list_arg> lists;
};

constexpr program_help help{
    "[-w seconds] [-u url] -t <templates> -o <directory> -m <mailing list> "
    "-A <archive directory> [-m <mailing list> -A <archive directory>]...",
    "Writes the page of all lists from the sites of several lists, each only read.",
    "  -m DIR   a list directory, followed by its -A\n"
    "  -A DIR   the output directory (site) of the -m before it\n"
    "  -t DIR   the templates directory (with lists.tpl)\n"
    "  -o DIR   the directory of the page (index.html), not a list's site\n"
    "  -u URL   link each list below URL instead of relatively\n"
    "  -w SECS  wait at most SECS seconds for a database that a run holds (10)\n"};

// A command line that the program cannot take: the usage, status 1.
[[noreturn]] void usage() { exit_with_usage(help); }

constexpr const char* optstring = "t:o:u:w:m:A:";

options parse_options(int argc, char** argv) {
  answer_common_options(argc, argv, optstring, help);
  options opt;
  const char* pending_list = nullptr;
  int ch;
  while ((ch = getopt(argc, argv, optstring)) != -1) {
    switch (ch) {
      case 't':
        opt.templates_dir = optarg;
        break;
      case 'o':
        opt.output_dir = optarg;
        break;
      case 'u':
        opt.base_url = optarg;
        break;
      case 'w': {
        const char* error;
        opt.busy_ms = static_cast<int>(parse_size(optarg, 0, 86400, &error) * 1000);
        if (error != nullptr) errx(1, "-w %s: %s number of seconds (0 to 86400)", optarg, error);
        break;
      }
      case 'm':
        if (pending_list != nullptr) usage();  // each -m is followed by its -A
        pending_list = optarg;
        break;
      case 'A':
        if (pending_list == nullptr) usage();
        opt.lists.push_back({pending_list, optarg});
        pending_list = nullptr;
        break;
      default:
        usage();
    }
  }
  if (optind < argc || pending_list != nullptr || opt.lists.empty() ||
      opt.templates_dir == nullptr || opt.output_dir == nullptr)
    usage();
  return opt;
}

/// `path` made absolute against the working directory, with "." and ".."
/// components folded and no trailing "/": the path as a web server that
/// serves the tree sees it, symbolic links left as they are.
std::string absolute_path(const char* path) {
  std::error_code ignored;  // no working directory: the path as given
  std::string text = std::filesystem::absolute(path, ignored).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

/// The last component of an absolute path from absolute_path.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

/// A list as far as it could be read before confinement: its page entry
/// with what its list directory says, and where its site is.
struct pending_site {
  const char* archive_dir;
  data_tree entry;
  std::string href;
  bool has_mails;
};

/// Reads the list directory and finds the site of `arg`, adding the site
/// to `rules` for reading. Returns nullopt after reporting why when either
/// directory cannot be used.
std::optional<pending_site> prepare_site(const list_arg& arg, const options& opt,
                                         const std::string& output_path, sandbox_rules& rules) {
  unique_fd list_fd(open(arg.list_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list_fd) {
    warn("%s: Unable to open the list directory", arg.list_dir);
    return std::nullopt;
  }
  unique_fd site_fd(open(arg.archive_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!site_fd) {
    warn("%s: Unable to open the archive directory", arg.archive_dir);
    return std::nullopt;
  }
  const std::string site_path = absolute_path(arg.archive_dir);

  pending_site site{arg.archive_dir, data_tree::object(), {}, false};
  site.entry["name"] = base_name(absolute_path(arg.list_dir));
  // Null when the list has none: a template's section then shows nothing.
  site.entry["description"] = nullptr;
  site.entry["address"] = nullptr;
  if (const first_line desc = read_first_line(list_fd.get(), "desc"); desc.text)
    site.entry["description"] = *desc.text;
  if (const first_line address = read_first_line(list_fd.get(), "control/listaddress");
      address.text)
    site.entry["address"] = *address.text;
  const char* error;
  const first_line index = read_first_line(list_fd.get(), "index");
  site.has_mails = index.text && parse_size(*index.text, 0, INT64_MAX, &error) > 0;

  if (opt.base_url != nullptr) {
    site.href = opt.base_url;
    if (site.href.empty() || site.href.back() != '/') site.href += '/';
    site.href += link_path(base_name(site_path)) + "/";
  } else {
    site.href = link_path(relative_link(output_path, site_path));
  }
  site.entry["href"] = site.href;
  rules.allow_read(site_fd.get());
  return site;
}

/// Adds the counts, months and newest mail from the site's database to its
/// entry, once confined, and returns its mail count. Returns nullopt after
/// reporting why it cannot be read; a site without a database is that of
/// a list without mails when its list says so.
std::optional<int64_t> read_site(pending_site& site, int busy_ms) {
  unique_fd site_fd(open(site.archive_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!site_fd) {
    warn("%s: Unable to open the archive directory", site.archive_dir);
    return std::nullopt;
  }
  archive_reader reader = open_archive_read_only(site_fd.get(), busy_ms);
  if (!reader.db) {
    if (reader.missing && !site.has_mails) {
      site.entry["count"] = "0";
      site.entry["has_months"] = false;
      site.entry["has_newest"] = false;
      return 0;
    }
    if (reader.missing)
      warnx("%s: not an archive: no database .db (or the list was never archived)",
            site.archive_dir);
    else
      warnx("%s: %s", site.archive_dir, reader.error.c_str());
    return std::nullopt;
  }
  std::string error;
  const std::optional<int64_t> count =
      add_site_summary(reader.db.get(), site.href, site.entry, error);
  if (!count) warnx("%s: %s", site.archive_dir, error.c_str());
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const options opt = parse_options(argc, argv);

  unique_fd templates_fd(open(opt.templates_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!templates_fd) err(1, "Unable to open the template directory");
  check_template(templates_fd.get(), lists_template, template_need::required);
  unique_fd output_fd = open_output_dir(opt.output_dir);
  const std::string output_path = absolute_path(opt.output_dir);
  // The page is the directory's "index.html": in a site's directory it
  // would take the place of the site's main index (or of the placeholder
  // page of a list without mails, which has no database yet).
  struct stat st;
  bool is_site = fstatat(output_fd.get(), ".db", &st, 0) == 0;
  for (const list_arg& arg : opt.lists)
    is_site = is_site || absolute_path(arg.archive_dir) == output_path;
  if (is_site)
    errx(1, "%s: is the directory of a list's archive; the page of all lists needs its own",
         opt.output_dir);

  // Each site becomes a rule of the confinement as it is found; its
  // descriptor is closed at once, so that thousands of lists need no more
  // than a few descriptors at a time.
  sandbox_rules rules;
  std::vector<pending_site> sites;
  bool left_out = false;
  for (const list_arg& arg : opt.lists) {
    if (std::optional<pending_site> site = prepare_site(arg, opt, output_path, rules))
      sites.push_back(std::move(*site));
    else
      left_out = true;
  }
  rules.allow_read(templates_fd.get());
  rules.allow_output(output_fd.get());
  rules.enter();

  data_tree lists = data_tree::array();
  int64_t total_mails = 0;
  for (pending_site& site : sites) {
    const std::optional<int64_t> count = read_site(site, opt.busy_ms);
    if (!count) {
      left_out = true;
      continue;
    }
    total_mails += *count;
    lists.push_back(std::move(site.entry));
  }

  data_tree page = data_tree::object();
  page["total_lists"] = std::to_string(lists.size());
  page["total_mails"] = std::to_string(total_mails);
  page["lists"] = std::move(lists);
  page_renderer pages({templates_fd.get(), output_fd.get()});
  pages.render(std::move(page), lists_template, "index.html");
  return left_out ? status_lists_left_out : 0;
}
