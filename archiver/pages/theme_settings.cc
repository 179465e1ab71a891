/*
 * Turns an optional text file of name-and-value lines into the settings the pages are built with.
 * read_theme_settings maps the file and hands its text to parse_theme_settings, which walks it
 * line by line through views. A line that cannot be understood ends the run with exit status 1 and
 * its line number, rather than being skipped.
 */
#include <err.h>
#include <errno.h>

#include <charconv>
#include <string>
#include <string_view>

#include "base/mapped_file.h"
#include "pages/pages.h"

namespace {

constexpr char settings_file[] = "theme.conf";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

theme_settings parse_theme_settings(std::string_view text) {
  theme_settings settings;
  size_t line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // A last line without a newline gives npos: substr takes all that is left, and the whole size
    // is removed here, since npos + 1 would wrap to 0 and the loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    size_t gap = 0;
    while (gap < line.size() && !is_space(line[gap])) ++gap;
    // For a name with nothing after it, gap equals the line's size and the value is empty, which
    // is refused below.
    const std::string_view name = line.substr(0, gap), value = trimmed(line.substr(gap));
    if (name != "month_page_mails")
      errx(1, "%s, line %zu: unknown setting '%.*s'", settings_file, line_number,
           static_cast<int>(name.size()), name.data());
    size_t mails = 0;
    const auto [rest, ec] = std::from_chars(value.data(), value.data() + value.size(), mails);
    // from_chars stops at the first character that is no digit: "10 mails" yields 10 with rest at
    // the space, so only the comparison of rest with the end refuses it.
    if (value.empty() || ec != std::errc() || rest != value.data() + value.size() || mails == 0 ||
        mails > theme_settings::max_month_page_mails)
      errx(1, "%s, line %zu: month_page_mails must be a number from 1 to %zu", settings_file,
           line_number, theme_settings::max_month_page_mails);
    settings.month_page_mails = mails;
  }
  return settings;
}

theme_settings read_theme_settings(int templates_fd) {
  const file_map file = map_file_at(templates_fd, settings_file, empty_file::empty_text);
  if (file.failed == file_map::open_failed && file.error == ENOENT) return {};
  if (file.failed != file_map::none) {
    // err prints the text of errno, so the error kept in the map is put back first.
    errno = file.error;
    err(1, "Impossible to open '%s'", settings_file);
  }
  return parse_theme_settings(file.view());
}
