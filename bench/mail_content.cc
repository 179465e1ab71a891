// mail_content: one piece of a mail page's work over every mail of a list,
// for bench/run to time on its own. Each mail's raw file is mapped, its MIME
// structure walked, and then
//
//   --text         its page text decoded (the baseline of the two below)
//   --html         the same, and content_html built from it
//   --attachments  its attachments written below -A, one folder per mail
//
//   mail_content (--text | --html | --attachments) -m <list> [-A <output>]
//
// Prints the mails read and what was produced.

#include <err.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "base/unique_fd.h"
#include "mailparse/mailparse.h"
#include "pages/attachments.h"
#include "pages/content_html.h"

namespace {

enum class work { text, html, attachments };

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "Usage: mail_content (--text | --html | --attachments) -m <list> [-A <output>]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  work mode = work::text;
  const char* list = nullptr;
  const char* output = nullptr;
  bool chosen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--text" || arg == "--html" || arg == "--attachments") {
      mode = arg == "--text" ? work::text : arg == "--html" ? work::html : work::attachments;
      chosen = true;
    } else if (arg == "-m" && i + 1 < argc) {
      list = argv[++i];
    } else if (arg == "-A" && i + 1 < argc) {
      output = argv[++i];
    } else {
      usage();
    }
  }
  if (!chosen || list == nullptr || (mode == work::attachments && output == nullptr)) usage();

  open_charset_converters();
  open_html_parser();
  unique_fd archive(open(alloc_format("%s/archive", list).c_str(), O_RDONLY | O_DIRECTORY));
  if (!archive) err(1, "%s/archive", list);
  unique_fd out;
  if (output != nullptr) {
    mkdir(output, 0755);
    out.reset(open(output, O_RDONLY | O_DIRECTORY));
    if (!out) err(1, "%s", output);
  }
  page_renderer pages(run_dirs{-1, out.get()});

  uint64_t mails = 0, produced = 0, files = 0;
  for (uint64_t n = 1;; ++n) {
    unique_fd fd(openat(archive.get(), alloc_format("%" PRIu64, n).c_str(), O_RDONLY));
    if (!fd) break;
    struct stat st;
    mapped_file map;
    if (fstat(fd.get(), &st) != 0 || st.st_size == 0 ||
        !map.map(fd.get(), static_cast<size_t>(st.st_size)))
      continue;
    ++mails;
    const std::string_view mail = map.view();
    const std::optional<header_bounds> bounds = find_header_bounds(mail);
    if (!bounds) continue;
    const mime_structure parts = walk_mime_parts(mail, *bounds);
    if (mode == work::attachments) {
      const std::string dir = alloc_format("%06" PRIu64, n - 1);
      for (const listed_attachment& a : publish_attachments(parts.attachments, pages, dir, true)) {
        produced += a.size;
        ++files;
      }
      continue;
    }
    const std::string text = mail_page_text(mail, *bounds, parts);
    produced += mode == work::html ? content_html(text).size() : text.size();
  }
  pages.finish();
  std::printf("%" PRIu64 " mails, %" PRIu64 " bytes produced", mails, produced);
  if (mode == work::attachments) std::printf(" in %" PRIu64 " attachment files", files);
  std::printf("\n");
  return 0;
}
