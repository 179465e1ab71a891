/*
 * Appends each byte either unchanged or as a percent sign and two hex digits.
 */
#include "base/percent_encode.h"

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

void percent_encode(std::string& out, std::string_view text, std::string_view also_kept) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Unsigned keeps both table indexes within 0 to 15: 0xC3 gives 12 and 3, hence "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || (c != 0 && also_kept.find(ch) != std::string_view::npos)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}
