#pragma once
// How the search cuts and folds each code point, as SQLite's "unicode61"
// tokenizer with "remove_diacritics 2" does: a table made at build time by
// search_script_gen, which probes that tokenizer with every code point (the
// search page's script carries the same probe's results).

#include <cstdint>

namespace word_table {

/// What a code point is to a word.
enum kind : uint32_t {
  separator = 0,  ///< ends a word, and is no part of one
  letter = 1,     ///< starts or continues a word
  mark = 2,       ///< continues a word, but before one is a separator
};

inline constexpr uint32_t block_bits = 7;    // code points per block: 128
inline constexpr uint32_t dropped_flag = 4;  // folds to nothing
inline constexpr uint32_t delta_shift = 3;

/// The table's block of each 128 code points, U+0000 to U+10FFFF.
extern const uint16_t blocks[0x110000 >> block_bits];
/// The blocks' entries: kind in bits 0-1, dropped_flag, and from bit 3 up the
/// signed difference of the folded code point to the code point itself.
extern const uint32_t entries[];

/// The entry of code point `c` (at most U+10FFFF).
inline uint32_t entry(uint32_t c) {
  return entries[uint32_t{blocks[c >> block_bits]} << block_bits | (c & ((1u << block_bits) - 1))];
}
inline kind kind_of(uint32_t e) { return static_cast<kind>(e & 3); }
/// The folded code point of `c` with entry `e`, unless e has dropped_flag.
inline uint32_t folded(uint32_t c, uint32_t e) {
  return static_cast<uint32_t>(static_cast<int32_t>(c) + (static_cast<int32_t>(e) >> delta_shift));
}

}  // namespace word_table
