// Finding, splitting and unfolding a header block, and handing each logical
// header line to its handler.

#include <err.h>

#include <cstring>

#include "mailparse.h"
#include "text.h"

using mailparse_text::is_space;
using mailparse_text::istarts_with;

size_t find_header_end(std::string_view mail) {
  mail = mail.substr(0, mail.find('\0'));
  return mail.find("\n\n");
}

namespace {

/// The next physical line of the block, without its line feed; advances
/// `cursor` past the line feed. nullopt once the cursor reaches `header_end`.
std::optional<std::string_view> next_header_line(std::string_view mail, size_t& cursor,
                                                 size_t header_end) {
  if (cursor >= header_end) return std::nullopt;
  const size_t lf = mail.find('\n', cursor);
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view line = mail.substr(cursor, lf - cursor);
  cursor = lf + 1;
  return line;
}

/// Calls the first handler of `table` whose name starts `line`, with the
/// text behind the name's colon.
template <class Target>
void dispatch_header(std::string_view line, header_table<Target> table, Target& target) {
  for (const header_handler<Target>& row : table) {
    if (istarts_with(line, row.name)) {
      row.handle(line.substr(row.name.size()), target);
      return;
    }
  }
}

}  // namespace

template <class Target>
void read_header_block(std::string_view mail, size_t header_end, header_table<Target> table,
                       Target& target, const char* stray_warning) {
  // The logical line being collected. A header of one physical line is a
  // view into the mail itself; only a folded header is copied, into
  // `folded`, which serves every header of the block.
  std::string folded;
  std::string_view current;
  const auto content = [](std::string_view line) { return line.substr(0, line.find('\0')); };

  size_t cursor = 0;
  while (const std::optional<std::string_view> line = next_header_line(mail, cursor, header_end)) {
    // An empty line can only be the first of the block; its line feed is
    // white space, so it counts as a stray continuation.
    if (line->empty() || is_space(line->front())) {
      if (content(current).empty()) {
        if (stray_warning != nullptr) warnx("%s", stray_warning);
        break;
      }
      if (current.data() != folded.data()) folded.assign(current);
      folded.append(*line);
      current = folded;
      continue;
    }
    if (!content(current).empty()) dispatch_header(content(current), table, target);
    current = *line;
  }
  dispatch_header(content(current), table, target);
}

template void read_header_block<parsed_mail>(std::string_view, size_t, header_table<parsed_mail>,
                                             parsed_mail&, const char*);
template void read_header_block<mime_part>(std::string_view, size_t, header_table<mime_part>,
                                           mime_part&, const char*);
