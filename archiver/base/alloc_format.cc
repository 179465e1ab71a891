/*
 * Formats into a 256-byte stack buffer first and runs vsnprintf a second time, straight into the
 * string, only when the text did not fit.
 */
#include "base/alloc_format.h"

#include <cstdio>
#include <cstdlib>

std::string alloc_format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out = alloc_vformat(format, ap);
  va_end(ap);
  return out;
}

std::string alloc_vformat(const char* format, va_list ap) {
  char small[256];
  va_list again;
  // The first vsnprintf uses up ap, so the second needs its own copy.
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  if (n < 0) std::abort();
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    return std::string(small, n);
  }
  std::string out(static_cast<size_t>(n), '\0');
  int m = std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  if (m != n) std::abort();
  return out;
}
