#pragma once
// HTML escaping, written once for the renderer's hooks (which write to a
// stream) and for append_html_escaped (which builds a string).

#include <array>
#include <string_view>

#include "base/utf8.h"

namespace html_escape {

/// What escaping does with each byte: copy it, write an entity, put U+FFFD
/// in place of a control character, which an HTML page cannot hold (mail
/// text carries such bytes now and then: backspaces, escapes), or read the
/// UTF-8 sequence that a byte of 0x80 and above starts.
enum byte_class : unsigned char { copy, entity, control, non_ascii };

inline constexpr auto byte_classes = [] {
  std::array<byte_class, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = control;
  t['\t'] = t['\n'] = t['\f'] = t['\r'] = copy;
  t[0x7f] = control;
  for (unsigned char c : {'&', '<', '>', '"', '\''}) t[c] = entity;
  for (int c = 0x80; c < 0x100; ++c) t[c] = non_ascii;
  return t;
}();

/// The UTF-8 sequence that starts `text` (not empty, first byte 0x80 or
/// above): its length, and whether it is written as it is; it is not (U+FFFD
/// takes its place) when it is ill-formed, a noncharacter or, with
/// `c1_controls` false, a C1 control (U+0080 to U+009F, 0xC2 0x80 to 0xC2
/// 0x9F).
struct sequence {
  size_t length;
  bool keep;
};
inline sequence read_non_ascii(std::string_view text, bool c1_controls) {
  const utf8_sequence seq = read_utf8_sequence(text.substr(0, 4));
  const bool c1_control = seq.length == 2 && static_cast<unsigned char>(text[0]) == 0xc2 &&
                          static_cast<unsigned char>(text[1]) <= 0x9f;
  return {seq.length, seq.valid && !is_noncharacter(text.substr(0, seq.length)) &&
                          (c1_controls || !c1_control)};
}

/// Hands `text`, escaped, to `put` (called with std::string_view pieces, in
/// order): "&", "<", ">", '"' and "'" as entities, U+FFFD in place of each
/// control character (a NUL byte included), each noncharacter and each
/// ill-formed UTF-8 sequence.
template <class Put>
void escape(std::string_view text, Put&& put) {
  size_t i = 0;
  while (i < text.size()) {
    // The bytes copied as they are, well-formed sequences among them, go
    // out as one piece: mail text in most languages is mostly such runs.
    const size_t run = i;
    for (;;) {
      while (i < text.size() && byte_classes[static_cast<unsigned char>(text[i])] == copy) ++i;
      if (i == text.size() || byte_classes[static_cast<unsigned char>(text[i])] != non_ascii) break;
      const sequence seq = read_non_ascii(text.substr(i), false);
      if (!seq.keep) break;
      i += seq.length;
    }
    if (i > run) put(text.substr(run, i - run));
    if (i == text.size()) return;
    switch (byte_classes[static_cast<unsigned char>(text[i])]) {
      case entity:
        switch (text[i]) {
          case '&':
            put("&amp;");
            break;
          case '<':
            put("&lt;");
            break;
          case '>':
            put("&gt;");
            break;
          case '"':
            put("&quot;");
            break;
          default:
            put("&#39;");
            break;
        }
        ++i;
        break;
      case control:
        put(replacement_character);
        ++i;
        break;
      default:  // a sequence that the run above did not keep
        put(replacement_character);
        i += read_non_ascii(text.substr(i), false).length;
    }
  }
}

}  // namespace html_escape
