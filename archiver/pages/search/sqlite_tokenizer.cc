#include "pages/search/sqlite_tokenizer.h"

#include <err.h>

#include <climits>

#include "base/sqlite.h"

sqlite_tokenizer::sqlite_tokenizer(sqlite3* db) {
  // The FTS5 interface is handed out as a pointer bound to "select fts5(?)".
  fts5_api* fts5 = nullptr;
  sqlite_stmt stmt;
  prepare_or_die(stmt, db, "select fts5(?1)", "search: SQLite has no full-text module: %s");
  sqlite3_bind_pointer(stmt.get(), 1, &fts5, "fts5_api_ptr", nullptr);
  stmt.step();
  if (fts5 == nullptr) errx(1, "search: SQLite has no full-text module");
  void* user_data = nullptr;
  if (fts5->xFindTokenizer(fts5, "unicode61", &user_data, &api_) != SQLITE_OK)
    errx(1, "search: SQLite has no unicode61 tokenizer");
  const char* args[] = {"remove_diacritics", "2"};
  if (api_.xCreate(user_data, args, 2, &tokenizer_) != SQLITE_OK)
    errx(1, "search: cannot create the unicode61 tokenizer");
}

sqlite_tokenizer::~sqlite_tokenizer() {
  if (tokenizer_ != nullptr) api_.xDelete(tokenizer_);
}

void sqlite_tokenizer::tokenize(std::string_view text, void* ctx, callback cb) const {
  // The tokenizer takes an int length; longer texts go in pieces cut
  // between words (at an ASCII space or line end), which no word spans.
  while (!text.empty()) {
    size_t n = text.size();
    if (n > INT_MAX / 2) {
      n = INT_MAX / 2;
      while (n > 0 && text[n - 1] != ' ' && text[n - 1] != '\n') --n;
      if (n == 0) n = INT_MAX / 2;
    }
    api_.xTokenize(tokenizer_, ctx, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(n), cb);
    text.remove_prefix(n);
  }
}
