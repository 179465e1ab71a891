#include "pages/content_html.h"

#include <algorithm>
#include <array>
#include <utility>

#include "template/template.h"

namespace {

constexpr int max_quote_class = 9;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// The number of '>' that begin `line`, single blanks between them allowed.
int quote_level(std::string_view line) {
  int level = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '>')
      ++level;
    else if (line[i] != ' ' || i + 1 >= line.size() || line[i + 1] != '>' || level == 0)
      break;
  }
  return level;
}

constexpr std::array<std::string_view, 3> schemes{"http://", "https://", "ftp://"};

/// The start and length of the scheme whose "://" is at `colon` in `text`,
/// or a length of 0 when none ends there or the letter before it is a
/// letter or digit. No two schemes end in the same three letters, so at
/// most one can end at a given "://".
std::pair<size_t, size_t> scheme_before(std::string_view text, size_t colon) {
  for (std::string_view scheme : schemes) {
    const size_t name = scheme.size() - 3;  // "http", "https", "ftp"
    if (colon < name) continue;
    const size_t at = colon - name;
    if (at > 0 && is_alnum(text[at - 1])) continue;
    bool same = true;
    for (size_t k = 0; k < name && same; ++k) same = lower(text[at + k]) == scheme[k];
    if (same) return {at, scheme.size()};
  }
  return {0, 0};
}

bool ends_address(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u >= 0x7f || c == '<' || c == '>' || c == '"' || c == '`';
}

/// The length of the address at the start of `text` (its scheme of
/// `scheme` bytes included), 0 when nothing follows the scheme.
size_t address_length(std::string_view text, size_t scheme) {
  size_t end = scheme;
  while (end < text.size() && !ends_address(text[end])) ++end;
  for (;;) {
    if (end <= scheme) return 0;
    const char last = text[end - 1];
    if (std::string_view(".,;:!?'*").find(last) != std::string_view::npos) {
      --end;
      continue;
    }
    const char open = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : 0;
    if (open != 0) {
      const std::string_view address = text.substr(0, end);
      if (std::count(address.begin(), address.end(), open) <
          std::count(address.begin(), address.end(), last)) {
        --end;
        continue;
      }
    }
    break;
  }
  // An address needs a host: something that is a letter or digit.
  const std::string_view rest = text.substr(scheme, end - scheme);
  return std::any_of(rest.begin(), rest.end(), is_alnum) ? end : 0;
}

void append_linked(std::string& out, std::string_view line) {
  // Every address holds "://", so only those are looked at.
  size_t done = 0;
  for (size_t colon = line.find("://"); colon != std::string_view::npos;
       colon = line.find("://", colon + 1)) {
    const auto [i, scheme] = scheme_before(line, colon);
    if (scheme == 0 || i < done) continue;
    const size_t length = address_length(line.substr(i), scheme);
    if (length == 0) continue;
    append_html_escaped(out, line.substr(done, i - done));
    const std::string_view address = line.substr(i, length);
    out += "<a href=\"";
    append_html_escaped(out, address);
    out += "\" rel=\"nofollow noopener noreferrer\">";
    append_html_escaped(out, address);
    out += "</a>";
    done = i + length;
    colon = done - 1;  // the next "://" after the address
  }
  append_html_escaped(out, line.substr(done));
}

}  // namespace

std::string content_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  int open_level = 0;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const size_t length = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(0, length);
    const int level = std::min(quote_level(line), max_quote_class);
    if (level != open_level) {
      if (open_level > 0) out += "</span>";
      if (level > 0) {
        out += "<span class=\"quote q";
        out += static_cast<char>('0' + level);
        out += "\">";
      }
      open_level = level;
    }
    append_linked(out, line);
    text.remove_prefix(length);
  }
  if (open_level > 0) out += "</span>";
  return out;
}
