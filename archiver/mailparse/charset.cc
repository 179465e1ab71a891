// Conversion of the known character sets to UTF-8 through converters that
// are opened once, before the process confines itself.

#include <array>
#include <cerrno>

#include "base/iconv_converter.h"
#include "mailparse/mailparse.h"
#include "mailparse/text.h"

using mailparse_text::iequals;

namespace {

constexpr std::array<std::string_view, 13> known_charsets{
    "ISO-8859-1", "ISO-8859-2",  "ISO-8859-15", "WINDOWS-1252", "WINDOWS-1251", "KOI8-R", "EUC-JP",
    "SHIFT_JIS",  "ISO-2022-JP", "GB2312",      "GBK",          "BIG5",         "EUC-KR"};

struct charset_converter {
  std::string_view name;
  iconv_converter converter;
};

/// The converters that opened, in the order of known_charsets. Filled once
/// by open_charset_converters; lives until the process ends.
struct {
  std::array<charset_converter, known_charsets.size()> entries;
  size_t count = 0;
} charset_converter_table;

bool needs_no_conversion(std::string_view charset) {
  return iequals(charset, "utf-8") || iequals(charset, "utf8") || iequals(charset, "us-ascii") ||
         iequals(charset, "ascii");
}

}  // namespace

void open_charset_converters() {
  auto& table = charset_converter_table;
  for (size_t i = 0; i < table.count; ++i) table.entries[i] = {};
  table.count = 0;
  for (std::string_view name : known_charsets) {
    // The names are NUL-terminated literals.
    iconv_converter converter("UTF-8", name.data());
    if (!converter.opened()) continue;
    table.entries[table.count++] = {name, std::move(converter)};
  }
}

std::optional<std::string> convert_to_utf8(std::string_view text, const char* charset) {
  if (charset == nullptr || needs_no_conversion(charset)) return std::nullopt;
  const auto& table = charset_converter_table;
  const iconv_converter* converter = nullptr;
  for (size_t i = 0; i < table.count && converter == nullptr; ++i)
    if (iequals(table.entries[i].name, charset)) converter = &table.entries[i].converter;
  if (converter == nullptr) return std::nullopt;

  // No character of these sets takes more than four bytes in UTF-8, so one
  // output area of four bytes per input byte always suffices.
  std::string out(4 * text.size() + 1, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* outp = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(converter->get(), &in, &in_left, &outp, &out_left);
  converter->reset();
  if (rc == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}
