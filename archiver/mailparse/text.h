#pragma once
// Byte-level helpers shared by the parser's files. White space is the six
// ASCII white-space bytes of the C locale; bytes of 0x80 and above never are.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mailparse.h"

namespace mailparse_text {

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// `text` without its leading white space.
constexpr std::string_view skip_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  return text.substr(i);
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

/// Equality ignoring ASCII case.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

constexpr bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

/// Calls `f(token)` for every non-empty piece of `text` between bytes of
/// `separators`, in order. `f` returns false to stop early.
template <class F>
void for_each_token(std::string_view text, std::string_view separators, F f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(separators, pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos && !f(text.substr(pos, end - pos))) return;
    pos = end + 1;
  }
}

/// Reads a Content-Transfer-Encoding value, of a mail or of a MIME part:
/// a whole token "base64" or "quoted-printable", in any case, sets its flag.
inline void read_transfer_encoding(std::string_view value, bool& base64, bool& quoted_printable) {
  for_each_token(value, " ;", [&](std::string_view token) {
    token = skip_space(token);
    if (iequals(token, "base64"))
      base64 = true;
    else if (iequals(token, "quoted-printable"))
      quoted_printable = true;
    return true;
  });
}

/// Reads a Content-Type value, of a mail or of a MIME part. Media types,
/// subtypes and parameter names are matched in any case: a token starting
/// "multipart/" sets `multipart`, "charset=" and "boundary=" set their
/// parameter's value (header_value_param), and, when `text_plain` is not
/// null, a whole token "text/plain" sets it.
inline void read_content_type(std::string_view value, bool& multipart,
                              std::optional<std::string>& charset,
                              std::optional<std::string>& boundary, bool* text_plain) {
  constexpr std::string_view charset_key = "charset=", boundary_key = "boundary=";
  for_each_token(value, " ;", [&](std::string_view token) {
    token = skip_space(token);
    if (text_plain != nullptr && iequals(token, "text/plain"))
      *text_plain = true;
    else if (istarts_with(token, "multipart/"))
      multipart = true;
    else if (istarts_with(token, charset_key))
      charset = header_value_param(token.substr(charset_key.size()));
    else if (istarts_with(token, boundary_key))
      boundary = header_value_param(token.substr(boundary_key.size()));
    return true;
  });
}

/// `text` with every carriage return and line feed pair made a line feed,
/// so that a mail with CRLF line ends shows as one with LF line ends. A
/// carriage return on its own stays.
inline std::string crlf_to_lf(std::string text) {
  // Most texts hold no carriage return at all: bytes before the first are
  // kept in place.
  size_t kept = text.find('\r');
  if (kept == std::string::npos) return text;
  for (size_t i = kept; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') text[kept++] = text[i];
  text.resize(kept);
  return text;
}

}  // namespace mailparse_text
