// Build step: makes the source of search_script() from search.js by filling
// in the table of how the tokenizer treats each code point, so that the
// browser cuts and folds words exactly as the archiver's index does, and
// the same table for the archiver's own tokenizer (word_table.h).
//
//   search_script_gen search.js search_script.cc word_table.cc
//
// Each code point is tokenized between two letters: one word means it
// belongs to words (and the middle shows what it folds to, possibly
// nothing), two words mean it separates them. Tokenized alone, it shows
// whether it may also start a word (a combining mark only continues one).

#include <err.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "base/utf8.h"
#include "pages/search/sqlite_tokenizer.h"
#include "pages/search/word_table.h"

namespace {

constexpr long separator = 0x200000;  // the script's marks
constexpr long dropped = 0x200001;
constexpr char marker[] = "/*FOLD_RUNS*/[]";

// The one code point that `s` encodes, or -1.
long only_code_point(const std::string& s) {
  if (s.empty()) return -1;
  const auto c = static_cast<unsigned char>(s[0]);
  const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (s.size() != n) return -1;
  long v = n == 1 ? c : c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) v = v << 6 | (static_cast<unsigned char>(s[i]) & 63);
  return v;
}

std::vector<std::string> words_of(const sqlite_tokenizer& tokenizer, const std::string& text) {
  std::vector<std::string> words;
  tokenizer.words(text, [&](std::string_view w) { words.emplace_back(w); });
  return words;
}

// How the tokenizer treats every code point: for the script, the offset to
// its folded form, `separator` or `dropped`; for the archiver, the entries
// of word_table.h.
struct probe {
  std::vector<long> value = std::vector<long>(0x110000);
  std::vector<uint32_t> entry = std::vector<uint32_t>(0x110000);
};

probe probe_code_points(const sqlite_tokenizer& tokenizer) {
  probe out;
  for (unsigned c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) {  // no UTF-8 form; a lone one separates
      out.value[c] = separator;
      out.entry[c] = word_table::separator;
      continue;
    }
    std::string alone;
    append_utf8(alone, c);
    const std::vector<std::string> words = words_of(tokenizer, "a" + alone + "a");
    const std::vector<std::string> starts = words_of(tokenizer, alone);
    if (words.size() == 2) {
      if (!starts.empty()) errx(1, "U+%04X separates words but starts one", c);
      out.value[c] = separator;
      out.entry[c] = word_table::separator;
      continue;
    }
    if (words.size() != 1 || words[0].size() < 2)
      errx(1, "U+%04X gives %zu words", c, words.size());
    const std::string middle = words[0].substr(1, words[0].size() - 2);
    const long folded = only_code_point(middle);
    if (!middle.empty() && folded < 0) errx(1, "U+%04X folds to more than one code point", c);
    if (!starts.empty() && (starts.size() != 1 || starts[0] != middle))
      errx(1, "U+%04X folds otherwise at the start of a word", c);
    out.value[c] = middle.empty() ? dropped : folded - static_cast<long>(c);
    out.entry[c] = (starts.empty() ? word_table::mark : word_table::letter) |
                   (middle.empty() ? word_table::dropped_flag
                                   : static_cast<uint32_t>(folded - static_cast<long>(c))
                                         << word_table::delta_shift);
  }
  return out;
}

// The table for the script as "length,value," pairs of runs over every
// code point.
std::string fold_runs(const std::vector<long>& value) {
  std::string out;
  size_t start = 0;
  for (size_t c = 1; c <= value.size(); ++c) {
    if (c < value.size() && value[c] == value[start]) continue;
    out += std::to_string(c - start) + "," + std::to_string(value[start]) + ",";
    start = c;
  }
  out.pop_back();
  return out;
}

// The source of word_table.h's arrays: each block of entries once.
std::string table_source(const std::vector<uint32_t>& entry) {
  constexpr size_t block = size_t{1} << word_table::block_bits;
  std::vector<uint32_t> unique;
  std::string blocks;
  for (size_t start = 0; start < entry.size(); start += block) {
    size_t b = 0;
    while (b < unique.size() / block &&
           !std::equal(entry.begin() + start, entry.begin() + start + block,
                       unique.begin() + b * block))
      ++b;
    if (b == unique.size() / block)
      unique.insert(unique.end(), entry.begin() + start, entry.begin() + start + block);
    blocks += (start / block % 16 == 0 ? "\n" : "") + std::to_string(b) + ",";
  }
  if (unique.size() / block > 0xFFFF) errx(1, "the word table has too many blocks");
  std::string out =
      "// Made by search_script_gen from SQLite's tokenizer.\n#include "
      "\"pages/search/word_table.h\"\n\nnamespace word_table {\n\nconst uint16_t "
      "blocks[0x110000 >> block_bits] = {" +
      blocks + "\n};\n\nconst uint32_t entries[] = {";
  for (size_t i = 0; i < unique.size(); ++i)
    out += (i % 12 == 0 ? "\n" : "") + std::to_string(unique[i]) + "u,";
  out += "\n};\n\n}  // namespace word_table\n";
  return out;
}

void write_text(const char* path, const std::string& text) {
  std::ofstream o(path, std::ios::binary);
  o << text;
  if (!o.flush()) err(1, "%s", path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) errx(2, "usage: search_script_gen search.js search_script.cc word_table.cc");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) err(1, "%s", argv[1]);
  std::stringstream source;
  source << in.rdbuf();
  std::string script = source.str();
  const size_t at = script.find(marker);
  if (at == std::string::npos) errx(1, "%s holds no %s", argv[1], marker);

  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) errx(1, "cannot open SQLite");
  probe table;
  {
    sqlite_tokenizer tokenizer(db);
    table = probe_code_points(tokenizer);
  }
  sqlite3_close(db);
  script.replace(at, sizeof marker - 1, "[" + fold_runs(table.value) + "]");
  write_text(argv[3], table_source(table.entry));

  std::string out =
      "// Made by search_script_gen from search.js.\n#include \"pages/search/search_script.h\"\n\n"
      "namespace {\nconstexpr char bytes[] = {";
  char hex[8];
  for (size_t i = 0; i < script.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%s%d,", i % 24 == 0 ? "\n" : "",
                  static_cast<signed char>(script[i]));
    out += hex;
  }
  out +=
      "\n};\n}  // namespace\n\nstd::string_view search_script() { return {bytes, sizeof bytes}; "
      "}\n";
  write_text(argv[2], out);
  return 0;
}
