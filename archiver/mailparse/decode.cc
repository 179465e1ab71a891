// The two transfer encodings and the encoded words of header values.

#include <resolv.h>

#include <cassert>

#include "base/utf8.h"
#include "mailparse/mailparse.h"
#include "mailparse/text.h"

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

/// The value of an upper-case hexadecimal digit.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  assert('A' <= c && c <= 'F');
  return c - 'A' + 10;
}

}  // namespace

std::string decode_quoted_printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '=') {
      out += c;
    } else if (i + 1 < n && text[i + 1] == '\n') {
      i += 1;  // soft line break
    } else if (i + 2 < n && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
    } else if (i + 2 < n && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hexval(mailparse_text::ascii_upper(text[i + 1])) * 16 +
                               hexval(mailparse_text::ascii_upper(text[i + 2])));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string decode_base64(std::string_view text) {
  // b64_pton reads NUL-terminated lines: one copy, its line feeds made NULs.
  std::string lines(text);
  std::string out;
  size_t start = 0;
  while (start <= lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    lines[end] = '\0';  // lines[size()] is the string's own NUL
    // Four characters give at most three bytes; the area is sized for the
    // whole line, so a line of any length decodes completely.
    const size_t old = out.size();
    out.resize(old + (end - start) / 4 * 3 + 3);
    const int decoded = b64_pton(
        lines.data() + start, reinterpret_cast<unsigned char*>(out.data() + old), out.size() - old);
    if (decoded < 0) {
      out.resize(old);
      break;
    }
    out.resize(old + static_cast<size_t>(decoded));
    start = end + 1;
  }
  return out;
}

std::string decode_encoded_words(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // The decoded bytes of a run of encoded words of one charset with nothing
  // between them, converted together: a mailer may split one character's
  // bytes over two such words.
  std::string pending;
  std::string pending_charset;
  size_t pending_end = std::string_view::npos;
  const auto flush = [&] {
    if (pending_end == std::string_view::npos) return;
    out.append(convert_to_utf8(pending, pending_charset.c_str()));
    pending.clear();
    pending_end = std::string_view::npos;
  };
  const auto copy = [&](std::string_view text) {
    flush();
    append_valid_utf8(out, text);
  };

  const size_t n = value.size();
  size_t cur = 0;
  while (cur < n) {
    if (n - cur < 3) {
      copy(value.substr(cur));
      break;
    }
    if (value.compare(cur, 2, "=?") != 0) {
      const size_t next = value.find("=?", cur);
      if (next == std::string_view::npos) {
        copy(value.substr(cur));
        break;
      }
      copy(value.substr(cur, next - cur));
      cur = next;
      continue;
    }
    // =?charset?letter?encoded text?=
    const size_t charset_end = value.find('?', cur + 2);
    if (charset_end == std::string_view::npos) {
      copy(value.substr(cur));
      break;
    }
    const size_t letter = charset_end + 1;
    const size_t text_start = letter + 2;
    const size_t text_end =
        n - letter > 4 ? value.find("?=", text_start + 1) : std::string_view::npos;
    if (text_end == std::string_view::npos) {
      copy(value.substr(cur));
      break;
    }
    const std::string_view encoded = value.substr(text_start, text_end - text_start);
    std::string decoded;
    switch (value[letter]) {
      case 'B':
      case 'b': {
        size_t cut = 0;
        while (cut < encoded.size() && !mailparse_text::is_space(encoded[cut])) ++cut;
        decoded = decode_base64(encoded.substr(0, cut));
        break;
      }
      case 'Q':
      case 'q': {
        std::string spaced(encoded);
        for (char& c : spaced)
          if (c == '_') c = ' ';
        decoded = decode_quoted_printable(spaced);
        break;
      }
      default:
        copy(value.substr(letter, text_end - letter));
        cur = text_end + 2;
        continue;
    }
    const std::string_view charset = value.substr(cur + 2, charset_end - cur - 2);
    if (pending_end != cur || !mailparse_text::iequals(charset, pending_charset)) {
      flush();
      pending_charset = charset;
    }
    pending.append(decoded);
    cur = text_end + 2;
    pending_end = cur;
  }
  flush();
  return out;
}
