// io_floor: the unavoidable I/O of a full archive run and nothing else, as
// the yardstick for the archiver's speed. For each mail it maps the raw
// file, writes a page-sized file and a plain-text copy into the mail's month
// folder and appends the mail to an mbox, then prints what it moved.
//
//   io_floor -m <list> -A <output directory> [-M <mbox>] [-t <templates>]
//            [-f <first>] [-l <last>] [-P] [-w truncate|inplace|rename] [-S]
//
// -P writes the pages only (what -r writes: no copies, no mbox). -w says how
// each file is written: opened with O_TRUNC (the default), written over its
// old bytes and then cut to length (base/rewrite_file.h), or written to a
// temporary file renamed over it. -S ends with one syncfs of the output
// directory's file system, as a run does before it removes its record.
//
// A page is the size of the mail plus the size of the templates' mail.tpl
// (the fixed part of every page) when -t is given. The month folder comes
// from the day, month and year of the Date header, without time zones: the
// floor only needs the same number of folders, not the exact ones.

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/alloc_format.h"
#include "base/fd_io.h"
#include "base/mapped_file.h"
#include "base/rewrite_file.h"
#include "base/unique_fd.h"

namespace {

constexpr const char* month_names[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "Usage: %s -m <list> -A <output directory> [-M <mbox>] [-t <templates>] "
               "[-f <first>] [-l <last>] [-P] [-w truncate|inplace|rename] [-S]\n",
               program_invocation_short_name);
  std::exit(1);
}

uint64_t parse_number(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v == 0) errx(1, "invalid %s: %s", what, text);
  return v;
}

// The "Date:" value of the header block, or an empty view.
std::string_view date_value(std::string_view header) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t eol = header.find('\n', pos);
    if (eol == std::string_view::npos) eol = header.size();
    std::string_view line = header.substr(pos, eol - pos);
    if (line.size() > 5 && strncasecmp(line.data(), "Date:", 5) == 0) return line.substr(5);
    pos = eol + 1;
  }
  return {};
}

// "%Y-%B" of the day named in a Date value, "1970-January" when none fits.
std::string month_folder(std::string_view value) {
  std::string text(value);
  const char* p = text.c_str();
  if (const char* comma = std::strchr(p, ','); comma != nullptr) p = comma + 1;
  int day = 0;
  int year = 0;
  char mon[4] = {};
  if (std::sscanf(p, "%d %3s %d", &day, mon, &year) == 3) {
    if (year < 69)
      year += 2000;
    else if (year < 100)
      year += 1900;
    for (int m = 0; m < 12; ++m)
      if (strncasecmp(mon, month_names[m], 3) == 0) return alloc_format("%04d-%s", year, month_names[m]);
  }
  return "1970-January";
}

// The "From " line that precedes a copy: the floor writes the same number of
// bytes as a dated one without formatting the date.
constexpr std::string_view from_line = "From nobody Thu Jan  1 00:00:00 1970\n";

off_t template_size(const char* templates) {
  if (templates == nullptr) return 0;
  unique_fd dir(open(templates, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) err(1, "%s", templates);
  struct stat st;
  if (fstatat(dir.get(), "mail.tpl", &st, 0) != 0) err(1, "%s/mail.tpl", templates);
  return st.st_size;
}

uint64_t read_mail_count(int list_fd) {
  unique_fd fd(openat(list_fd, "index", O_RDONLY | O_CLOEXEC));
  if (!fd) err(1, "index");
  char buf[32] = {};
  ssize_t n = read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) errx(1, "index: no mail count");
  buf[strcspn(buf, "\n")] = '\0';
  return parse_number(buf, "index");
}

enum class write_mode { truncate, inplace, rename };

write_mode parse_mode(const char* text) {
  if (std::strcmp(text, "truncate") == 0) return write_mode::truncate;
  if (std::strcmp(text, "inplace") == 0) return write_mode::inplace;
  if (std::strcmp(text, "rename") == 0) return write_mode::rename;
  errx(1, "invalid write mode: %s", text);
}

void write_file(int dir_fd, const std::string& path, const std::string& data, write_mode mode) {
  if (mode == write_mode::inplace) {
    rewrite_file file(dir_fd, path.c_str(), 0644);
    if (!file.ok() || !write_all(file.fd(), data) || !file.finish(static_cast<off_t>(data.size())))
      err(1, "%s", path.c_str());
    return;
  }
  const std::string name = mode == write_mode::rename ? path + ".new" : path;
  unique_fd fd(openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) err(1, "%s", name.c_str());
  if (!write_all(fd.get(), data)) err(1, "%s", name.c_str());
  if (mode == write_mode::rename && renameat(dir_fd, name.c_str(), dir_fd, path.c_str()) != 0)
    err(1, "%s", path.c_str());
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const char* list_dir = nullptr;
  const char* output_dir = nullptr;
  const char* mbox_path = nullptr;
  const char* templates = nullptr;
  uint64_t first = 1;
  uint64_t last = 0;
  bool pages_only = false;
  bool sync = false;
  write_mode mode = write_mode::truncate;
  int ch;
  while ((ch = getopt(argc, argv, "m:A:M:t:f:l:Pw:S")) != -1) {
    switch (ch) {
      case 'm': list_dir = optarg; break;
      case 'A': output_dir = optarg; break;
      case 'M': mbox_path = optarg; break;
      case 't': templates = optarg; break;
      case 'f': first = parse_number(optarg, "first mail number"); break;
      case 'l': last = parse_number(optarg, "last mail number"); break;
      case 'P': pages_only = true; break;
      case 'w': mode = parse_mode(optarg); break;
      case 'S': sync = true; break;
      default: usage();
    }
  }
  if (optind < argc || list_dir == nullptr || output_dir == nullptr) usage();

  const double start = now();
  const std::string page_pad(static_cast<size_t>(template_size(templates)), ' ');
  unique_fd list_fd(open(list_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list_fd) err(1, "%s", list_dir);
  if (last == 0) last = read_mail_count(list_fd.get());
  unique_fd archive_fd(openat(list_fd.get(), "archive", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!archive_fd) err(1, "%s/archive", list_dir);
  if (mkdir(output_dir, 0755) != 0 && errno != EEXIST) err(1, "%s", output_dir);
  unique_fd out_fd(open(output_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out_fd) err(1, "%s", output_dir);
  unique_fd mbox_fd;
  if (mbox_path != nullptr) {
    mbox_fd.reset(open(mbox_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!mbox_fd) err(1, "%s", mbox_path);
  }

  uint64_t mails = 0;
  uint64_t bytes_read = 0;
  uint64_t bytes_written = 0;
  std::string last_folder;
  std::string buf;
  for (uint64_t n = first; n <= last; ++n) {
    const std::string name = alloc_format("%llu", static_cast<unsigned long long>(n));
    unique_fd fd(openat(archive_fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || st.st_size == 0) continue;
    mapped_file map;
    if (!map.map(fd.get(), static_cast<size_t>(st.st_size))) err(1, "mmap %s", name.c_str());
    const std::string_view mail = map.view();
    const size_t header_end = mail.find("\n\n");
    const std::string folder =
        month_folder(date_value(mail.substr(0, header_end == std::string_view::npos ? 0 : header_end)));
    if (folder != last_folder) {
      if (mkdirat(out_fd.get(), folder.c_str(), 0755) != 0 && errno != EEXIST)
        err(1, "%s", folder.c_str());
      last_folder = folder;
    }
    const std::string stem =
        alloc_format("%s/%06llu", folder.c_str(), static_cast<unsigned long long>(n - 1));

    buf.assign(page_pad).append(mail);
    write_file(out_fd.get(), stem + ".html", buf, mode);
    bytes_written += buf.size();
    bytes_read += mail.size();
    ++mails;
    if (pages_only) continue;
    buf.assign(from_line).append(mail);
    write_file(out_fd.get(), stem + ".txt", buf, mode);
    bytes_written += buf.size();
    if (mbox_fd) {
      buf.push_back('\n');
      if (!write_all(mbox_fd.get(), buf)) err(1, "%s", mbox_path);
      bytes_written += buf.size();
    }
  }
  if (sync && (syncfs(out_fd.get()) != 0 || (mbox_fd && fdatasync(mbox_fd.get()) != 0)))
    err(1, "syncfs");
  const double seconds = now() - start;
  std::printf("io_floor: %llu mails, %.1f MB read, %.1f MB written, %.3f s, %.0f mails/s\n",
              static_cast<unsigned long long>(mails), static_cast<double>(bytes_read) / 1e6,
              static_cast<double>(bytes_written) / 1e6, seconds,
              seconds > 0 ? static_cast<double>(mails) / seconds : 0.0);
  return 0;
}
