// Finding, splitting and unfolding a header block, and handing each logical
// header line to its handler.

#include <err.h>

#include <algorithm>

#include "mailparse/mailparse.h"
#include "mailparse/text.h"

using mailparse_text::is_space;
using mailparse_text::istarts_with;

std::optional<header_bounds> find_header_bounds(std::string_view mail) {
  mail = mail.substr(0, mail.find('\0'));
  if (mail.empty()) return std::nullopt;
  const auto cr_before = [&](size_t end) { return end > 0 && mail[end - 1] == '\r'; };
  // Each line feed is checked once for an empty line after it, so the
  // search is linear in the block's size.
  for (size_t lf = mail.find('\n'); lf != std::string_view::npos; lf = mail.find('\n', lf + 1)) {
    size_t next = lf + 1;
    if (next < mail.size() && mail[next] == '\r') ++next;
    if (next < mail.size() && mail[next] == '\n')
      return header_bounds{cr_before(lf) ? lf - 1 : lf, next + 1};
  }
  // A block without an empty line: a mail that is all header.
  size_t end = mail.size();
  if (mail.back() == '\n') --end;
  if (cr_before(end)) --end;
  return header_bounds{end, mail.size()};
}

namespace {

/// The next physical line of `block`, without its line end (a line feed,
/// with the carriage return before it); advances `cursor` past the line
/// end. The last line ends at the block's end, its bytes all kept. nullopt
/// once the cursor reaches the block's end.
std::optional<std::string_view> next_header_line(std::string_view block, size_t& cursor) {
  if (cursor >= block.size()) return std::nullopt;
  const size_t lf = std::min(block.find('\n', cursor), block.size());
  std::string_view line = block.substr(cursor, lf - cursor);
  if (lf < block.size() && line.ends_with('\r')) line.remove_suffix(1);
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
  const std::string_view block = mail.substr(0, header_end);
  // The content of the logical line being collected, up to a NUL byte in
  // it. A header of one physical line is a view into the mail itself; only
  // a folded header is copied, into `folded`, which serves every header of
  // the block. Each physical line is looked at once, and a NUL stops the
  // copying for the rest of its logical line.
  std::string folded;
  std::string_view current;
  bool cut = false;  // a NUL byte ended `current`
  const auto take = [&](std::string_view line) {
    const size_t nul = line.find('\0');
    cut = nul != std::string_view::npos;
    return line.substr(0, nul);
  };

  size_t cursor = 0;
  while (const std::optional<std::string_view> line = next_header_line(block, cursor)) {
    // An empty line can only be the first of the block; as a line end it is
    // white space, so it counts as a stray continuation.
    if (line->empty() || is_space(line->front())) {
      if (current.empty()) {
        if (stray_warning != nullptr) warnx("%s", stray_warning);
        break;
      }
      if (cut) continue;
      if (current.data() != folded.data()) folded.assign(current);
      folded.append(take(*line));
      current = folded;
      continue;
    }
    if (!current.empty()) dispatch_header(current, table, target);
    current = take(*line);
  }
  dispatch_header(current, table, target);
}
template void read_header_block<parsed_mail>(std::string_view, size_t, header_table<parsed_mail>,
                                             parsed_mail&, const char*);
template void read_header_block<mime_part>(std::string_view, size_t, header_table<mime_part>,
                                           mime_part&, const char*);
template void read_header_block<mime_entity_headers>(std::string_view, size_t,
                                                     header_table<mime_entity_headers>,
                                                     mime_entity_headers&, const char*);
template void read_header_block<sent_head>(std::string_view, size_t, header_table<sent_head>,
                                           sent_head&, const char*);
