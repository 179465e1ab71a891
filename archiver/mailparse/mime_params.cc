// Structured MIME header values: the media type or disposition that leads
// them and their parameters, with the extended (charset-tagged, continued)
// parameter form and encoded words inside quoted values.

#include <algorithm>
#include <charconv>
#include <vector>

#include "mailparse/mailparse.h"
#include "mailparse/text.h"

using mailparse_text::ascii_lower;
using mailparse_text::iequals;
using mailparse_text::is_space;

namespace {

/// One parameter as written: its attribute (without a section number or
/// star), section number (-1 for an unsectioned one), whether its value is
/// percent-encoded (a star), and the value with quoting undone.
struct raw_param {
  std::string_view attribute;
  int section = -1;
  bool extended = false;
  std::string value;
};

size_t skip_blanks(std::string_view text, size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

/// A quoted string starting at the opening quote `text[i]`: its content with
/// backslash escapes undone; `i` ends behind the closing quote (or at the
/// end when the quote is never closed).
std::string read_quoted(std::string_view text, size_t& i) {
  std::string out;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      ++i;
      break;
    }
    if (c == '\\' && i + 1 < text.size())
      out += text[++i];
    else if (c != '\n' && c != '\r')
      out += c;
  }
  return out;
}

/// Every parameter of a structured value, in order. Parsing is forgiving:
/// an unquoted value runs to the next ';' (mailers write names with blanks
/// unquoted), and a piece without '=' is skipped.
std::vector<raw_param> read_params(std::string_view value) {
  std::vector<raw_param> params;
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    i = skip_blanks(value, i + 1);
    const size_t eq = value.find_first_of("=;", i);
    if (eq == std::string_view::npos) break;
    if (value[eq] == ';') {
      i = eq;
      continue;
    }
    std::string_view attribute = value.substr(i, eq - i);
    while (!attribute.empty() && is_space(attribute.back())) attribute.remove_suffix(1);
    raw_param param;
    if (!attribute.empty() && attribute.back() == '*') {
      param.extended = true;
      attribute.remove_suffix(1);
    }
    if (const size_t star = attribute.rfind('*'); star != std::string_view::npos) {
      int section = -1;
      const std::string_view digits = attribute.substr(star + 1);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), section);
      if (ec == std::errc() && end == digits.data() + digits.size() && section >= 0) {
        param.section = section;
        attribute = attribute.substr(0, star);
      }
    }
    param.attribute = attribute;
    i = skip_blanks(value, eq + 1);
    if (i < value.size() && value[i] == '"') {
      param.value = read_quoted(value, i);
      i = value.find(';', i);
    } else {
      const size_t end = value.find(';', i);
      std::string_view bare = value.substr(i, end == std::string_view::npos ? end : end - i);
      while (!bare.empty() && is_space(bare.back())) bare.remove_suffix(1);
      param.value.assign(bare);
      i = end;
    }
    params.push_back(std::move(param));
  }
  return params;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// Undoes %XX escapes; a '%' not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// Converts `text` from `charset`; a text without a charset stays as it is.
std::string to_utf8(std::string text, const std::string& charset) {
  if (charset.empty()) return text;
  return convert_to_utf8(text, charset.c_str());
}

/// The extended form of a parameter: the sections (or the single starred
/// value) joined, the percent-encoded ones decoded, converted from the
/// charset named before the first "'". nullopt when there is none.
std::optional<std::string> extended_param(std::vector<raw_param>& params, std::string_view name) {
  std::vector<raw_param*> sections;
  raw_param* single = nullptr;
  for (raw_param& p : params) {
    if (!iequals(p.attribute, name)) continue;
    if (p.section >= 0)
      sections.push_back(&p);
    else if (p.extended && single == nullptr)
      single = &p;
  }
  if (sections.empty()) {
    if (single == nullptr) return std::nullopt;
    sections.push_back(single);
  }
  std::stable_sort(sections.begin(), sections.end(),
                   [](const raw_param* a, const raw_param* b) { return a->section < b->section; });
  std::string charset;
  std::string joined;
  for (size_t k = 0; k < sections.size(); ++k) {
    std::string_view text = sections[k]->value;
    if (!sections[k]->extended) {
      joined.append(text);
      continue;
    }
    if (k == 0) {
      // charset'language'text; a value without the two quotes is all text.
      const size_t first = text.find('\'');
      const size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
      if (second != std::string_view::npos) {
        charset.assign(text.substr(0, first));
        text = text.substr(second + 1);
      }
    }
    joined += percent_decode(text);
  }
  return to_utf8(std::move(joined), charset);
}

}  // namespace

std::string mime_value_token(std::string_view value) {
  size_t i = skip_blanks(value, 0);
  size_t end = i;
  while (end < value.size() && value[end] != ';' && !is_space(value[end])) ++end;
  std::string token(value.substr(i, end - i));
  for (char& c : token) c = ascii_lower(c);
  return token;
}

std::optional<std::string> mime_param(std::string_view value, std::string_view name) {
  std::vector<raw_param> params = read_params(value);
  if (std::optional<std::string> extended = extended_param(params, name)) return extended;
  for (const raw_param& p : params) {
    if (p.section >= 0 || p.extended || !iequals(p.attribute, name)) continue;
    // Many mailers put encoded words inside quoted parameter values.
    if (p.value.find("=?") != std::string::npos) return decode_encoded_words(p.value);
    return p.value;
  }
  return std::nullopt;
}
