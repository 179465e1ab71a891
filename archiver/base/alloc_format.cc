#include "base/alloc_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

std::string alloc_format(const char* format, ...) {
  char small[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) std::abort();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<size_t>(n), '\0');
  va_start(ap, format);
  int m = std::vsnprintf(out.data(), out.size() + 1, format, ap);
  va_end(ap);
  if (m != n) std::abort();
  return out;
}
