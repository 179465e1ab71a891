#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

}  // namespace

utf8_sequence read_utf8_sequence(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  // The length the lead byte announces and the range of the second byte,
  // which is where overlong forms, surrogates and code points above
  // U+10FFFF show (Unicode's table of well-formed sequences).
  size_t length;
  unsigned char low = 0x80, high = 0xbf;
  if (in(lead, 0xc2, 0xdf)) {
    length = 2;
  } else if (in(lead, 0xe0, 0xef)) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (in(lead, 0xf0, 0xf4)) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {1, false};  // a continuation byte, 0xC0, 0xC1 or 0xF5 to 0xFF
  }
  size_t i = 1;
  for (; i < length; ++i) {
    if (i >= text.size() || !in(byte(i), low, high)) return {i, false};
    low = 0x80;
    high = 0xbf;
  }
  return {length, true};
}

void append_valid_utf8(std::string& out, std::string_view text) {
  // Well-formed stretches are copied whole, from `copied` up to `i`.
  size_t copied = 0;
  size_t i = 0;
  while (i < text.size()) {
    // ASCII is most of a mail: eight bytes at a time while none has its
    // high bit set.
    uint64_t word;
    if (text.size() - i >= sizeof word) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const utf8_sequence seq = read_utf8_sequence(text.substr(i));
    if (!seq.valid) {
      out.append(text.substr(copied, i - copied));
      out.append(replacement_character);
      copied = i + seq.length;
    }
    i += seq.length;
  }
  out.append(text.substr(copied));
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_valid_utf8(out, text);
  return out;
}

std::string shown_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const utf8_sequence seq = read_utf8_sequence(text.substr(i));
    const std::string_view bytes = text.substr(i, seq.length);
    if (seq.valid && !is_noncharacter(bytes))
      out += bytes;
    else
      out += replacement_character;
    i += seq.length;
  }
  return out;
}
