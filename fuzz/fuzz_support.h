#pragma once
// Pieces shared by the fuzz targets: a sink stream for output nobody reads,
// an exact-size copy of a piece of the input so that the sanitizers see a
// read past its end, and a UTF-8 check for the decoders' results.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace fuzz {

/// A stream on /dev/null, opened on first use and never closed. Aborts when
/// it cannot be opened: no input could be run meaningfully without it.
inline std::FILE* null_stream() {
  static std::FILE* const stream = [] {
    std::FILE* f = std::fopen("/dev/null", "w");
    if (f == nullptr) std::abort();
    return f;
  }();
  return stream;
}

/// A heap copy of `text` holding exactly its bytes and no terminating NUL.
/// The fuzzer's own buffer is exact-size too, but a piece cut from its
/// middle is followed by the rest of the input, which would hide an
/// over-read of the piece.
struct exact_copy {
  explicit exact_copy(std::string_view text)
      : bytes(new char[text.size() == 0 ? 1 : text.size()]), size(text.size()) {
    if (size != 0) std::memcpy(bytes.get(), text.data(), size);
  }
  std::string_view view() const { return {bytes.get(), size}; }

  std::unique_ptr<char[]> bytes;
  size_t size;
};

/// True when `text` is well-formed UTF-8: no stray continuation byte, no
/// truncated, overlong or surrogate sequence, nothing above U+10FFFF.
inline bool is_utf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace fuzz

/// Ends the run with a message naming the broken promise when `cond` is
/// false. The fuzzer reports the abort as a crash and keeps the input.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);     \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)
