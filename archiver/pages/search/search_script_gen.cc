// Build step: makes the source of search_script() from search.js by filling
// in the table of how the tokenizer treats each code point, so that the
// browser cuts and folds words exactly as the archiver's index does.
//
//   search_script_gen search.js search_script.cc
//
// Each code point is tokenized between two letters: one word means it
// belongs to words (and the middle shows what it folds to, possibly
// nothing), two words mean it separates them.

#include <err.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "pages/search/word_tokenizer.h"

namespace {

constexpr long separator = 0x200000;  // the script's marks
constexpr long dropped = 0x200001;
constexpr char marker[] = "/*FOLD_RUNS*/[]";

void put_utf8(std::string& s, unsigned c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 63));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 63));
    s += static_cast<char>(0x80 | (c & 63));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 63));
    s += static_cast<char>(0x80 | (c >> 6 & 63));
    s += static_cast<char>(0x80 | (c & 63));
  }
}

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

// The table as "length,value," pairs of runs over every code point.
std::string fold_runs(const word_tokenizer& tokenizer) {
  std::vector<long> value(0x110000);
  for (unsigned c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) {  // no UTF-8 form; a lone one separates
      value[c] = separator;
      continue;
    }
    std::string text = "a";
    put_utf8(text, c);
    text += "a";
    std::vector<std::string> words;
    tokenizer.words(text, [&](std::string_view w) { words.emplace_back(w); });
    if (words.size() == 2) {
      value[c] = separator;
    } else if (words.size() == 1 && words[0].size() >= 2) {
      const std::string middle = words[0].substr(1, words[0].size() - 2);
      const long folded = only_code_point(middle);
      if (middle.empty())
        value[c] = dropped;
      else if (folded >= 0)
        value[c] = folded - static_cast<long>(c);
      else
        errx(1, "U+%04X folds to more than one code point", c);
    } else {
      errx(1, "U+%04X gives %zu words", c, words.size());
    }
  }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) errx(2, "usage: search_script_gen search.js output.cc");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) err(1, "%s", argv[1]);
  std::stringstream source;
  source << in.rdbuf();
  std::string script = source.str();
  const size_t at = script.find(marker);
  if (at == std::string::npos) errx(1, "%s holds no %s", argv[1], marker);

  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) errx(1, "cannot open SQLite");
  {
    word_tokenizer tokenizer(db);
    script.replace(at, sizeof marker - 1, "[" + fold_runs(tokenizer) + "]");
  }
  sqlite3_close(db);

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
  std::ofstream o(argv[2], std::ios::binary);
  o << out;
  if (!o.flush()) err(1, "%s", argv[2]);
  return 0;
}
