#pragma once
// Words of a text as the search finds them: cut and folded as SQLite's
// "unicode61" tokenizer with "remove_diacritics 2" does (letters, digits and
// private-use characters form words; case is folded and diacritics are
// removed), so that the index's words equal those of an FTS5 table over the
// same texts. Well-formed UTF-8 is cut here by the table made from that
// tokenizer at build time (word_table.h), several times faster than a call
// into SQLite per text; from the first byte that is not well-formed UTF-8
// on, a text goes to SQLite's tokenizer itself, whose reading of such bytes
// is its own.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "pages/search/sqlite_tokenizer.h"
#include "pages/search/word_table.h"

/// Cuts texts into folded words. Not copyable.
class word_tokenizer {
 public:
  /// Borrows `db`, whose SQLite must have FTS5, only while the constructor
  /// runs; ends the run with a message when it has none.
  explicit word_tokenizer(sqlite3* db) : fallback_(db) {
    for (uint32_t c = 0; c < 0x80; ++c) {
      const uint32_t e = word_table::entry(c);
      ascii_[c] = word_table::kind_of(e) == word_table::separator ? ascii_separator
                  : (e & word_table::dropped_flag) == 0 && word_table::folded(c, e) == c
                      ? ascii_kept
                      : ascii_other;
    }
  }

  /// Calls `on_word(std::string_view word)` for each word of `text`, in
  /// order, folded. The view lives only during the call (it may point into
  /// `text` or into a buffer of the tokenizer's).
  template <typename F>
  void words(std::string_view text, F&& on_word) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // The end of the run of ASCII characters of class `k` from `at` on.
    auto skip = [&](size_t at, uint8_t k) {
      while (at < n && s[at] < 0x80 && ascii_[s[at]] == k) ++at;
      return at;
    };
    size_t at = 0;
    while ((at = skip(at, ascii_separator)) < n) {
      // Other separators before a word; a mark is one here.
      uint32_t c;
      size_t length = read(s, n, at, c);
      if (length == 0) return fall_back(text.substr(at), on_word);
      uint32_t e = word_table::entry(c);
      if (word_table::kind_of(e) != word_table::letter) {
        at += length;
        continue;
      }
      // The word: a view into the text while folding changes no byte, else
      // the folded bytes in folded_.
      const size_t start = at;
      bool copied = false;
      for (;;) {
        const uint32_t f = (e & word_table::dropped_flag) ? UINT32_MAX : word_table::folded(c, e);
        if (!copied && f != c) {
          folded_.assign(text.substr(start, at - start));
          copied = true;
        }
        if (copied && f != UINT32_MAX) append_utf8(folded_, f);
        at += length;
        const size_t kept = skip(at, ascii_kept);
        if (copied) folded_.append(text.substr(at, kept - at));
        at = kept;
        if (at == n) break;
        length = read(s, n, at, c);
        if (length == 0) return fall_back(text.substr(start), on_word);
        e = word_table::entry(c);
        if (word_table::kind_of(e) == word_table::separator) break;
      }
      on_word(copied ? std::string_view(folded_) : text.substr(start, at - start));
    }
  }

 private:
  // Reads the code point at s[at] into `c`; returns its length in bytes, or
  // 0 when the bytes there are not well-formed UTF-8. A character of more
  // than one byte followed by a continuation byte counts as not well-formed
  // too: SQLite reads such a byte as part of the character.
  [[gnu::always_inline]] static size_t read(const unsigned char* s, size_t n, size_t at,
                                            uint32_t& c) {
    if (s[at] < 0x80) [[likely]] {
      c = s[at];
      return 1;
    }
    return read_multibyte(s, n, at, c);
  }
  [[gnu::noinline]] static size_t read_multibyte(const unsigned char* s, size_t n, size_t at,
                                                 uint32_t& c) {
    const unsigned b = s[at];
    auto cont = [&](size_t i) { return at + i < n && (s[at + i] & 0xC0) == 0x80; };
    size_t length = 0;
    if (b >= 0xC2 && b <= 0xDF && cont(1)) {
      c = (b & 0x1F) << 6 | (s[at + 1] & 0x3F);
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(1) && cont(2)) {
      c = (b & 0x0F) << 12 | (s[at + 1] & 0x3Fu) << 6 | (s[at + 2] & 0x3F);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) length = 3;
    } else if (b >= 0xF0 && b <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      c = (b & 0x07) << 18 | (s[at + 1] & 0x3Fu) << 12 | (s[at + 2] & 0x3Fu) << 6 |
          (s[at + 3] & 0x3F);
      if (c >= 0x10000 && c <= 0x10FFFF) length = 4;
    }
    return length == 0 || cont(length) ? 0 : length;
  }

  // The rest of a text, from a point where no word is open (the start of
  // one, or a character read after a separator), cut by SQLite: up to there
  // both read the same code points, so both cut the same words.
  template <typename F>
  void fall_back(std::string_view rest, F& on_word) {
    fallback_.words(rest, on_word);
  }

  // What an ASCII character is: a separator, a character of words that
  // folding keeps as it is, or another (a capital).
  enum : uint8_t { ascii_separator, ascii_kept, ascii_other };

  sqlite_tokenizer fallback_;
  std::string folded_;
  uint8_t ascii_[0x80];
};
