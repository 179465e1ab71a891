// Conversion of mail texts to UTF-8 with iconv. The converters of the common
// character sets are opened before the process confines itself; any other
// set that iconv knows is opened when a mail first names it, which loads
// that set's converter module from the directories the common ones were
// loaded from (the confinement keeps those readable).

#include <link.h>

#include <array>
#include <cerrno>
#include <set>
#include <unordered_map>

#include "base/iconv_converter.h"
#include "base/utf8.h"
#include "mailparse/mailparse.h"
#include "mailparse/text.h"

using mailparse_text::iequals;

namespace {

constexpr std::array<std::string_view, 13> known_charsets{
    "ISO-8859-1", "ISO-8859-2",  "ISO-8859-15", "WINDOWS-1252", "WINDOWS-1251", "KOI8-R", "EUC-JP",
    "SHIFT_JIS",  "ISO-2022-JP", "GB2312",      "GBK",          "BIG5",         "EUC-KR"};

/// Labels that mailers write but iconv does not know, with the name iconv
/// knows the same set by.
struct charset_alias {
  std::string_view label;
  const char* iconv_name;
};
constexpr std::array<charset_alias, 2> charset_aliases{{
    {"ks_c_5601-1987", "CP949"},
    {"x-gbk", "GBK"},
}};

/// Every converter opened so far, by charset name in upper case, and the
/// directories that converter modules were loaded from. Filled by
/// open_charset_converters and by convert_to_utf8; lives until the process
/// ends.
struct {
  std::unordered_map<std::string, iconv_converter> converters;
  std::vector<std::string> module_dirs;
} charset_converter_table;

bool needs_no_conversion(std::string_view charset) {
  return iequals(charset, "utf-8") || iequals(charset, "utf8") || iequals(charset, "us-ascii") ||
         iequals(charset, "ascii");
}

/// A name that may go to iconv_open: letters, digits and "-_.:+" only, so
/// that a mail cannot add iconv's "//" suffixes (transliteration, dropping
/// characters) or anything else.
bool plain_charset_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && c != '-' && c != '_' && c != '.' && c != ':' && c != '+') return false;
  }
  return true;
}

std::string upper_case(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = mailparse_text::ascii_upper(c);
  return key;
}

/// The converter from `charset` to UTF-8, opened on first use; nullptr when
/// iconv cannot convert the set (its failed opening is tried again the next
/// time, as it costs a lookup only).
const iconv_converter* find_converter(std::string_view charset) {
  if (!plain_charset_name(charset)) return nullptr;
  auto& converters = charset_converter_table.converters;
  std::string key = upper_case(charset);
  if (const auto it = converters.find(key); it != converters.end()) return &it->second;
  const char* iconv_name = key.c_str();
  for (const charset_alias& alias : charset_aliases)
    if (iequals(charset, alias.label)) iconv_name = alias.iconv_name;
  iconv_converter converter("UTF-8", iconv_name);
  if (!converter.opened()) return nullptr;
  return &converters.emplace(std::move(key), std::move(converter)).first->second;
}

/// The paths of the shared objects loaded in the process.
std::set<std::string> loaded_objects() {
  std::set<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
          static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
        return 0;
      },
      &paths);
  return paths;
}

/// Converts `text` with `converter`, writing U+FFFD for each byte that is
/// invalid in the set and for a sequence cut short by the end of the text.
/// Returns the converter to its initial state.
std::string convert(const iconv_converter& converter, std::string_view text) {
  std::string out(text.size() * 2 + 16, '\0');
  size_t used = 0;
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  for (;;) {
    char* outp = out.data() + used;
    size_t out_left = out.size() - used;
    // Once the input is used up, a call without input writes what a
    // stateful set still holds.
    const bool flush = in_left == 0;
    const size_t rc = flush ? iconv(converter.get(), nullptr, nullptr, &outp, &out_left)
                            : iconv(converter.get(), &in, &in_left, &outp, &out_left);
    const int error = errno;
    used = static_cast<size_t>(outp - out.data());
    if (rc != static_cast<size_t>(-1)) {
      if (flush) break;
      continue;
    }
    if (error == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (flush) break;
    if (out.size() - used < replacement_character.size()) out.resize(out.size() * 2);
    out.replace(used, replacement_character.size(), replacement_character);
    used += replacement_character.size();
    if (error == EILSEQ) {
      ++in;  // the next byte may start a valid sequence again
      --in_left;
    } else {
      in_left = 0;  // EINVAL: cut short at the end
    }
  }
  out.resize(used);
  converter.reset();
  return out;
}

}  // namespace

std::vector<std::string> open_charset_converters() {
  auto& table = charset_converter_table;
  table.converters.clear();
  const std::set<std::string> before = loaded_objects();
  for (std::string_view name : known_charsets) find_converter(name);
  for (const std::string& path : loaded_objects()) {
    if (before.count(path) != 0) continue;
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir.empty()) dir = "/";
    bool seen = false;
    for (const std::string& d : table.module_dirs) seen = seen || d == dir;
    if (!seen) table.module_dirs.push_back(std::move(dir));
  }
  return table.module_dirs;
}

std::string convert_to_utf8(std::string_view text, const char* charset) {
  if (charset == nullptr || needs_no_conversion(charset)) return valid_utf8(text);
  const iconv_converter* converter = find_converter(charset);
  if (converter == nullptr) return valid_utf8(text);
  // What the converter writes is checked again, so that the text is
  // well-formed whatever the set: fuzzed encoded words in UTF-7 came out
  // with bytes that are not UTF-8.
  return valid_utf8(convert(*converter, text));
}
