// Benchmark of the import: generates 20,000 mails in a temporary archive,
// imports them into a fresh database in one run and prints mails per second;
// then, for comparison, the rate of mapping and parsing the header blocks
// alone, without the database. Usage: import_perftest [mail count]

#include <err.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "base/run_context.h"
#include "base/unique_fd.h"
#include "import/import.h"
#include "mailparse/mailparse.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;

/// A mail of the kind a busy list carries: a relay chain, an encoded
/// sender now and then, a reply to an earlier mail, a plain body.
std::string generated_mail(unsigned n) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string mail;
  for (int hop = 0; hop < 4; ++hop)
    mail += alloc_format(
        "Received: from relay%d.example.net (relay%d.example.net [192.0.2.%d])\n"
        "\tby mx.example.org with ESMTPS id %08x\n\tfor <dev@example.org>; "
        "Tue, 4 Mar 2025 10:%02d:00 +0100\n",
        hop, hop, hop + 1, n * 7 + static_cast<unsigned>(hop), hop);
  if (n % 5 == 0)
    mail += alloc_format("From: =?iso-8859-1?q?Ren=E9_%u?= <rene%u@example.org>\n", n % 97, n % 97);
  else
    mail += alloc_format("From: \"Writer %u\" <writer%u@example.org>\n", n % 89, n % 89);
  mail += alloc_format("To: dev@example.org\nSubject: %s=?utf-8?Q?topic_%u_caf=C3=A9?=\n",
                       n % 3 ? "Re: " : "", n / 3);
  mail += alloc_format("Date: Tue, %u %s %u %02u:%02u:%02u +0100\n", 1 + n % 28,
                       months[n / 1700 % 12], 2020 + n / 20400, n % 24, n % 60, n % 59);
  mail += alloc_format("Message-ID: <%u.%u@mail.example.org>\n", n, n * 31);
  if (n % 3 != 0 && n > 3)
    mail += alloc_format(
        "In-Reply-To: <%u.%u@mail.example.org>\nReferences: <%u.%u@mail.example.org>\n"
        " <%u.%u@mail.example.org>\n",
        n - 1, (n - 1) * 31, n - 3, (n - 3) * 31, n - 1, (n - 1) * 31);
  mail +=
      "List-Id: Development <dev.example.org>\nMIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n";
  for (int line = 0; line < 30; ++line)
    mail += "Some body text of a mail that the import never reads, only the page pass.\n";
  return mail;
}

/// Maps and parses the header block of every mail, as the import does, and
/// returns how many parsed (to keep the work from being optimised away).
unsigned parse_all(int archive_fd, unsigned count) {
  unsigned parsed = 0;
  for (unsigned n = 1; n <= count; ++n) {
    const unique_fd fd(openat(archive_fd, std::to_string(n).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    mapped_file map;
    if (!fd || fstat(fd.get(), &st) != 0 || !map.map(fd.get(), static_cast<size_t>(st.st_size)))
      continue;
    const std::optional<header_bounds> bounds = find_header_bounds(map.view());
    if (!bounds) continue;
    parsed_mail mail;
    read_header_block(map.view(), bounds->header_end, mail_header_table, mail, nullptr);
    parsed += mail.msgid.has_value();
  }
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned count =
      argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 20000;
  char tmpl[] = "/tmp/import-perftest-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) err(1, "mkdtemp");
  const fs::path root = tmpl;
  fs::create_directory(root / "archive");
  size_t bytes = 0;
  for (unsigned n = 1; n <= count; ++n) {
    const std::string mail = generated_mail(n);
    bytes += mail.size();
    std::ofstream(root / "archive" / std::to_string(n), std::ios::binary) << mail;
  }

  locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  mailparse_set_locale(c_locale);
  open_charset_converters();
  const unique_fd out(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const unique_fd archive(open((root / "archive").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out || !archive) err(1, "%s", root.c_str());
  list_context list;
  list.list_address = "dev@example.org";

  {
    sqlite_db db = open_mail_database(out.get(), database_start::keep);
    const auto start = std::chrono::steady_clock::now();
    import_new_mails(db.get(), archive.get(), list, run_switches{}, 1, count);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("import:        %u mails (%.1f MB) in %.3f s: %.0f mails/s\n", count, bytes / 1e6,
                took.count(), count / took.count());
  }
  {
    const auto start = std::chrono::steady_clock::now();
    const unsigned parsed = parse_all(archive.get(), count);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("headers only:  %u mails in %.3f s: %.0f mails/s\n", parsed, took.count(),
                count / took.count());
  }
  freelocale(c_locale);
  fs::remove_all(root);
  return 0;
}
