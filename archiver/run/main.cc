// archiver: publishes a mailing list's stored mails as a static web site.
// One run is one pass in a fixed order: open every file it needs, confine
// the process, import the new mails, then write their pages, the month
// indexes, the search index and the main index.

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <locale.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/keyed_workers.h"
#include "base/output_dir.h"
#include "base/run_dirs.h"
#include "base/sqlite.h"
#include "base/stored_time.h"
#include "base/unique_fd.h"
#include "cli/cli.h"
#include "import/import.h"
#include "mailparse/mailparse.h"
#include "pages/pages.h"
#include "run/run.h"
#include "run/run_lock.h"
#include "run/unfinished_run.h"
#include "store/store.h"
#include "template/template.h"

namespace {

struct options {
  const char* list_dir = nullptr;
  const char* templates_dir = nullptr;
  const char* output_dir = nullptr;
  const char* mbox = nullptr;
  bool reset = false;
  bool pages_only = false;
  bool all_months = false;
  bool force = false;
  bool verbose = false;
  bool lookup_parents = true;
};

constexpr program_help help{
    "[-a|-r] [-fIvX] -m <mailing list> -t <templates> -A <archive directory> [-M <mbox>]",
    "Keeps the static web site of a mailing list's mails up to date.",
    "  -m DIR   the list directory (only read)\n"
    "  -t DIR   the templates directory\n"
    "  -A DIR   the output directory: the site and its database\n"
    "  -M FILE  also append every newly archived mail to this mbox\n"
    "  -a       start afresh: delete the database and import every mail again\n"
    "  -r       import nothing; rewrite every page from the database\n"
    "  -I       rebuild every month index, not only the months this run touched\n"
    "  -f       archive even when the list has control/nowebarchive\n"
    "  -v       report missing mail numbers, and end with a summary line\n"
    "  -X       do not look up parents of replies in other months\n"};

// A command line that the program cannot take: the usage, status 1.
[[noreturn]] void usage() { exit_with_usage(help); }

constexpr const char* optstring = "aIt:m:A:rM:vfX";

options parse_options(int argc, char** argv) {
  answer_common_options(argc, argv, optstring, help);
  options opt;
  int ch;
  while ((ch = getopt(argc, argv, optstring)) != -1) {
    switch (ch) {
      case 'a':
        opt.reset = true;
        break;
      case 'I':
        opt.all_months = true;
        break;
      case 't':
        opt.templates_dir = optarg;
        break;
      case 'm':
        opt.list_dir = optarg;
        break;
      case 'A':
        opt.output_dir = optarg;
        break;
      case 'r':
        opt.pages_only = true;
        break;
      case 'M':
        opt.mbox = optarg;
        break;
      case 'v':
        opt.verbose = true;
        break;
      case 'f':
        opt.force = true;
        break;
      case 'X':
        opt.lookup_parents = false;
        break;
      default:
        usage();
    }
  }
  if (optind < argc || opt.templates_dir == nullptr || opt.list_dir == nullptr ||
      opt.output_dir == nullptr)
    usage();
  return opt;
}

// Caches the time zone, so that local-time conversions made once the
// process is confined need no file.
void load_time_zone() {
  tzset();
  time_t zero = 0;
  struct tm tm;
  gmtime_r(&zero, &tm);
  localtime_r(&zero, &tm);
  tzset();
}

// Threads beside the run's own that write its pages. Files made in one
// folder are made one at a time by the file system, and most of a run's
// pages go into one month's folder after another, so more threads than
// this gain little.
constexpr unsigned page_threads = 3;

// The required templates of a run over a list with mails are all opened
// once before the import, so that a missing one ends the run before
// anything is stored or written.
void check_page_templates(int templates_fd) {
  for (const page_template& t : page_templates)
    if (t.need == template_need::required) check_template(templates_fd, t.file, t.need);
}

// With -v, the run's last line: what it did and how long it took.
void report_summary(int64_t mails, int64_t pages, int64_t months, timespec start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double seconds = static_cast<double>(now.tv_sec - start.tv_sec) +
                         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
  warnx("%" PRId64 " mails imported, %" PRId64 " pages written, %" PRId64
        " months indexed, %.2f seconds",
        mails, pages, months, seconds);
}

// The mbox's current length, for the record of an unfinished run.
int64_t mbox_length(int mbox_fd) {
  if (mbox_fd < 0) return 0;
  struct stat st;
  if (fstat(mbox_fd, &st) != 0) err(1, "Impossible to open the mbox to append to");
  return st.st_size;
}

// A list without mails is archived as one: a placeholder page, status 0.
// When that comes from a directory that is no list (a Maildir, the parent
// of the lists, a folder holding an mbox) or from mails that "index" does
// not count, the run says so.
void warn_of_list_mistakes(int list_fd, const char* list_dir, bool index_present) {
  const archive_files archive = find_archive_files(list_fd);
  if (!index_present && !archive.present)
    warnx("%s has neither 'index' nor 'archive/': not a list directory? (archived as a list "
          "without mails)",
          list_dir);
  else if (archive.highest > 0)
    warnx("%s: 'archive/' holds mails up to %" PRId64 " but 'index' is %s: none are archived",
          list_dir, archive.highest, index_present ? "0 or empty" : "missing");
}

}  // namespace

int main(int argc, char** argv) {
  // One heap for every thread: the run's thread makes most of what the
  // others use and frees, and a heap per thread would keep each one's high
  // mark beside the others' (3 MB more at 100,000 mails, no faster).
  mallopt(M_ARENA_MAX, 1);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const options opt = parse_options(argc, argv);
  list_context list;
  run_switches run;
  run.verbose = opt.verbose;
  run.lookup_parents = opt.lookup_parents;

  unique_fd list_fd(open(opt.list_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list_fd) err(1, "Unable open %s as a directory", opt.list_dir);

  // A list that is not to be archived: nothing is written or created
  // before these tests.
  if (control_file_present(list_fd.get(), "control/noarchive")) return 0;
  if (!opt.force && control_file_present(list_fd.get(), "control/nowebarchive")) return 0;

  // The output directory is opened (and created) before the mbox, so that
  // an mbox kept inside an output directory that the first run creates can
  // be created too.
  unique_fd templates_fd(open(opt.templates_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!templates_fd) err(1, "Unable to open the template directory");
  unique_fd output_fd = open_output_dir(opt.output_dir);
  const run_dirs dirs{templates_fd.get(), output_fd.get()};

  unique_fd mbox_fd;
  if (opt.mbox != nullptr && !control_file_present(list_fd.get(), "control/nombox")) {
    mbox_fd.reset(open(opt.mbox, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!mbox_fd) err(1, "Impossible to open the mbox to append to");
  }
  run.mbox_fd = mbox_fd.get();

  // Everything that needs a file by name, before confinement.
  mailparse_set_locale(c_locale());
  const std::vector<std::string> converter_dirs = open_charset_converters();
  open_html_parser();
  load_time_zone();

  confine(dirs, list_fd.get(), run.mbox_fd, converter_dirs);

  // The list's description and address, and its highest mail number.
  first_line desc = read_first_line(list_fd.get(), "desc");
  list.description = desc.opened ? desc.text : "Generic mailing lists description";
  first_line address = read_first_line(list_fd.get(), "control/listaddress");
  list.list_address = address.opened ? address.text : "unknown ml";

  // Mail numbers are the database's signed 64-bit integers.
  int64_t last_number = 0;
  first_line index = read_first_line(list_fd.get(), "index");
  if (index.text && !index.text->empty()) {
    const char* error;
    last_number = static_cast<int64_t>(parse_size(*index.text, 0, INT64_MAX, &error));
    if (error != nullptr)
      errx(1, "failed to convert %s into size_t: %s", index.text->c_str(), error);
  }
  if (last_number == 0) warn_of_list_mistakes(list_fd.get(), opt.list_dir, index.opened);

  // The pages are written on a few threads beside this one, started here,
  // after confinement, which they inherit.
  page_renderer pages(dirs, spare_processors(page_threads));
  // On a terminal, what the run has done so far, on one line.
  std::atomic<int64_t> imported{0};
  std::optional<progress_line> progress;
  progress.emplace([&] { return progress_counts{imported.load(), pages.pages_rendered()}; });
  // A list without mails gets one placeholder page. An "index" that is
  // empty or missing over a database that holds mails says nothing about
  // the list (a list manager rewriting it, a restore gone wrong): the site
  // it has stays, and only -a replaces it.
  if (last_number == 0) {
    if (!opt.reset && database_may_hold_mails(dirs.output_fd)) {
      warnx("no mail count in 'index', but the database holds mails: the site is left as it is");
      return 0;
    }
    data_tree page = data_tree::object();
    if (list.list_address) page["mailinglist"] = *list.list_address;
    if (list.description) page["description"] = *list.description;
    pages.render(std::move(page), empty_list_template, "index.html");
    pages.finish();
    progress.reset();
    if (opt.verbose) report_summary(0, pages.pages_rendered(), 0, start);
    return 0;
  }

  unique_fd archive_fd(openat(list_fd.get(), "archive", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!archive_fd) err(1, "Unable to open mailing lists archives");

  check_page_templates(dirs.templates_fd);
  // Thread pages are written when the templates directory has their
  // template; without it a site is what it was before they existed.
  const page_template& thread = template_of(page_kind::thread);
  run.thread_pages = check_template(dirs.templates_fd, thread.file, thread.need);
  run.month_page_mails = read_theme_settings(dirs.templates_fd).month_page_mails;

  // One run at a time: the lock is taken before the database is deleted
  // (-a) or opened and before the mbox is cut or emptied, and held to the
  // end. A list without mails takes none: its run writes only the empty
  // list's page and leaves nothing else in the output directory.
  const unique_fd run_lock = take_run_lock(dirs.output_fd, opt.output_dir);

  // A database made for another list stops the run before anything is
  // changed.
  sqlite_db db = open_mail_database(
      dirs.output_fd, opt.reset ? database_start::afresh : database_start::keep,
      [&](sqlite3* opened) { check_list_identity(opened, archive_fd.get(), list.list_address); },
      archive_fd.get());
  const int64_t last_stored = opt.reset ? 0 : last_stored_number(db.get());

  // A run that stopped before it finished left a record of what it was
  // writing: this run writes it again, from an mbox cut back to where that
  // run began (see unfinished_run.h). When the database holds no mail,
  // every mail about to be archived is appended to an emptied mbox.
  run_facts facts;
  facts.last_stored = last_stored;
  facts.last_number = last_number;
  facts.mbox_length = mbox_length(run.mbox_fd);
  facts.has_mbox = run.mbox_fd >= 0;
  facts.pages_only = opt.pages_only;
  facts.all_months = opt.all_months;
  facts.threads_remade = !opt.reset && threads_unassigned(db.get());
  const run_plan plan = plan_run(read_unfinished_run(dirs.output_fd), facts);

  // The import, the mail pages, the month indexes, the search index, the
  // main index and the feed; the record of an unfinished run covers
  // everything in between. It is on disk before the mbox is cut: a run that
  // cannot write it (a full disk, a directory in its place) ends with the
  // mbox as it was, and a run killed right after it finds the length to cut
  // to in the record.
  mark_run_unfinished(dirs.output_fd, plan.record);
  if (run.mbox_fd >= 0 && plan.cut_mbox_to && ftruncate(run.mbox_fd, *plan.cut_mbox_to) != 0)
    err(1, "Error appending to mbox");
  // Everything the run stores goes into one transaction: one commit, whose
  // journal and database are synced once for all of it. A run that stops
  // before the commit has stored nothing, and its record (above) has the
  // next run do it all again.
  begin_transaction(db.get(), transaction::run);
  // The sender shown of every stored mail without one yet (all of a
  // database made before they were kept); the import gives the new mails
  // theirs.
  fill_shown_senders(db.get(), archive_fd.get(), list.list_address);
  if (!opt.pages_only) {
    // Nothing is numbered above INT64_MAX, the highest number "index" takes.
    if (last_stored < last_number)
      import_new_mails(db.get(), archive_fd.get(), list, run, last_stored + 1, last_number,
                       &imported);
    remember_list(db.get(), list.list_address);
  }
  // The thread of every mail without one yet: the new ones, or all of a
  // database made before threads were kept.
  assign_thread_roots(db.get());
  commit_transaction(db.get(), transaction::run);
  use_small_cache(db.get());
  search_index search(db.get(), archive_fd.get(), pages,
                      opt.reset || opt.pages_only || plan.all_months);
  page_pass pass;
  pass.last_published = plan.last_published;
  pass.last_number = last_number;
  pass.rewrite_all = opt.pages_only;
  pass.mbox = plan.mbox;
  write_changed_pages(db.get(), archive_fd.get(), list, run, pages, pass, search);
  // The search index's last segments are written on its thread while the
  // month indexes are made.
  search.complete();
  const int64_t months =
      write_month_indexes(db.get(), list, run, pages, plan.all_months ? 0 : plan.last_published);
  search.finish(list);
  write_main_index(db.get(), list, pages);
  write_feed(db.get(), archive_fd.get(), list, pages, plan.last_published,
             plan.all_months ? page_scope::all : page_scope::changed);
  pages.finish();
  mark_run_finished(dirs.output_fd, run.mbox_fd, plan.left);
  progress.reset();
  if (opt.verbose) report_summary(imported.load(), pages.pages_rendered(), months, start);

  // The database closes (and releases its lock) before the directories.
  db.reset();
  archive_fd.reset();
  mbox_fd.reset();
  return 0;
}
