// The decoded bytes of one MIME part, produced piece by piece so that an
// attachment of any size is never held in memory whole.

#include <algorithm>
#include <array>

#include "mailparse/mailparse.h"
#include "mailparse/text.h"

namespace {

constexpr size_t piece_size = 1 << 20;

/// The six-bit value of each base64 character; 64 for any other byte.
constexpr std::array<unsigned char, 256> base64_values = [] {
  std::array<unsigned char, 256> table{};
  table.fill(64);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  return table;
}();

bool decode_base64_part(std::string_view text, const std::function<bool(std::string_view)>& sink) {
  // Decoded bytes collect in `out` up to a piece; it is sized once, so the
  // loop writes through an index and never grows it.
  std::string out(std::min(text.size() / 4 * 3 + 3, piece_size + 3), '\0');
  size_t used = 0;
  unsigned bits = 0;  // the pending bits of the current group
  int position = 0;   // characters of the current group seen, 0 to 3
  int pads = 0;       // '=' seen since the last data character
  const auto value_at = [&](size_t i) {
    return base64_values[static_cast<unsigned char>(text[i])];
  };
  for (size_t i = 0; i < text.size();) {
    // Most of a part is whole groups of four alphabet characters: three
    // bytes at once. Anything else takes the character-by-character rules.
    if (position == 0 && text.size() - i >= 4) {
      const unsigned a = value_at(i), b = value_at(i + 1), c = value_at(i + 2), d = value_at(i + 3);
      if ((a | b | c | d) < 64) {
        const unsigned group = a << 18 | b << 12 | c << 6 | d;
        out[used] = static_cast<char>(group >> 16);
        out[used + 1] = static_cast<char>(group >> 8 & 0xff);
        out[used + 2] = static_cast<char>(group & 0xff);
        used += 3;
        pads = 0;
        i += 4;
        if (used >= piece_size) {
          if (!sink(std::string_view(out.data(), used))) return false;
          used = 0;
        }
        continue;
      }
    }
    const char ch = text[i++];
    if (ch == '=') {
      // A group of two or three characters completed by padding ends the data.
      if (position >= 2 && position + ++pads >= 4) break;
      continue;
    }
    const unsigned value = base64_values[static_cast<unsigned char>(ch)];
    if (value == 64) continue;
    pads = 0;
    bits = (bits << 6) | value;
    if (++position == 1) continue;
    // Every character after the first of a group completes one more byte.
    const int spare = 2 * (4 - position);
    out[used++] = static_cast<char>((bits >> spare) & 0xff);
    bits &= (1u << spare) - 1;
    if (position == 4) position = 0;
    if (used >= piece_size) {
      if (!sink(std::string_view(out.data(), used))) return false;
      used = 0;
    }
  }
  return used == 0 || sink(std::string_view(out.data(), used));
}

/// Quoted-printable pieces end at a line feed, so that no escape or soft
/// line break is split between two pieces.
bool decode_quoted_printable_part(std::string_view text,
                                  const std::function<bool(std::string_view)>& sink) {
  while (!text.empty()) {
    size_t cut = text.size();
    if (cut > piece_size) {
      cut = text.find('\n', piece_size);
      cut = cut == std::string_view::npos ? text.size() : cut + 1;
    }
    if (!sink(decode_quoted_printable(text.substr(0, cut)))) return false;
    text.remove_prefix(cut);
  }
  return true;
}

}  // namespace

bool decode_part(const mime_leaf& part, const std::function<bool(std::string_view)>& sink) {
  if (part.base64) return decode_base64_part(part.content, sink);
  if (part.quoted_printable) return decode_quoted_printable_part(part.content, sink);
  for (std::string_view text = part.content; !text.empty();) {
    const std::string_view piece = text.substr(0, piece_size);
    if (!sink(piece)) return false;
    text.remove_prefix(piece.size());
  }
  return true;
}

std::string decode_part_text(const mime_leaf& part) {
  std::string bytes;
  decode_part(part, [&](std::string_view piece) {
    bytes.append(piece);
    return true;
  });
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  return mailparse_text::crlf_to_lf(
      convert_to_utf8(bytes, part.charset ? part.charset->c_str() : nullptr));
}

std::string forwarded_text(const forwarded_mail& forwarded) {
  if (!forwarded.text) return {};
  std::string text = decode_part_text(*forwarded.text);
  return forwarded.text->type == "text/html" ? html_to_text(text) : text;
}

std::string mail_page_text(std::string_view mail, const header_bounds& bounds,
                           const mime_structure& parts) {
  if (parts.html_text) return html_to_text(decode_part_text(*parts.html_text));
  parsed_mail record;
  read_header_block(mail, bounds.header_end, body_header_table, record, nullptr);
  std::string_view body = mail.substr(bounds.body_start);
  body = body.substr(0, body.find('\0'));
  return decode_mail_body(body, record);
}
