#pragma once
// Well-formed UTF-8: reading one sequence and replacing what is ill-formed.
//
// Ill-formed input (stray continuation bytes, overlong forms, encoded
// surrogates, code points above U+10FFFF, bytes 0xF5 to 0xFF, sequences cut
// short) is replaced by U+FFFD, one for each maximal subpart: the longest
// start of a well-formed sequence, or a single byte when none fits.

#include <cstddef>
#include <string>
#include <string_view>

/// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view replacement_character = "\xef\xbf\xbd";

/// Appends code point `c` (at most U+10FFFF, no surrogate) in UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 63));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 63));
    out += static_cast<char>(0x80 | (c & 63));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 63));
    out += static_cast<char>(0x80 | (c >> 6 & 63));
    out += static_cast<char>(0x80 | (c & 63));
  }
}

/// One sequence read from the start of a text.
struct utf8_sequence {
  size_t length;  ///< bytes taken: 1 to 4; at least 1 for an ill-formed one
  bool valid;     ///< the bytes are one well-formed character
};

/// Reads the sequence that starts `text`, which must not be empty: a
/// well-formed character, or the maximal subpart of an ill-formed one
/// (the bytes that one U+FFFD stands for).
utf8_sequence read_utf8_sequence(std::string_view text);

/// Whether the well-formed sequence `seq` (its bytes only) is a
/// noncharacter: U+FDD0 to U+FDEF, or one of the last two code points of a
/// plane (U+FFFE, U+FFFF, U+1FFFE, ..., U+10FFFF). Pages must not hold them.
inline bool is_noncharacter(std::string_view seq) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(seq[i]); };
  if (seq.size() == 3 && byte(0) == 0xef)
    return (byte(1) == 0xb7 && byte(2) >= 0x90 && byte(2) <= 0xaf) ||
           (byte(1) == 0xbf && byte(2) >= 0xbe);
  return seq.size() == 4 && (byte(1) & 0x0f) == 0x0f && byte(2) == 0xbf && byte(3) >= 0xbe;
}

/// `text` as text to show: each ill-formed sequence and each noncharacter
/// written as U+FFFD.
std::string shown_utf8(std::string_view text);

/// Appends `text` to `out`, each ill-formed sequence written as U+FFFD.
void append_valid_utf8(std::string& out, std::string_view text);

/// `text` with each ill-formed sequence written as U+FFFD.
std::string valid_utf8(std::string_view text);
