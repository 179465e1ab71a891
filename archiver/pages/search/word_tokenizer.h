#pragma once
// Words of a text as the search finds them: SQLite's own "unicode61"
// tokenizer with "remove_diacritics 2" (letters, digits and private-use
// characters form words; case is folded and diacritics are removed). Using
// SQLite's tokenizer itself, through the FTS5 interface, makes the index's
// words equal to those of an FTS5 table over the same texts.

#include <sqlite3.h>

#include <string_view>

/// One instance of the tokenizer, made on a connection whose SQLite has
/// FTS5. Borrows `db` only while the constructor runs. Not copyable.
class word_tokenizer {
 public:
  /// Ends the run with a message when SQLite has no FTS5 or no unicode61.
  explicit word_tokenizer(sqlite3* db);
  ~word_tokenizer();
  word_tokenizer(const word_tokenizer&) = delete;
  word_tokenizer& operator=(const word_tokenizer&) = delete;

  /// Calls `on_word(std::string_view word)` for each word of the UTF-8
  /// `text`, in order, folded. The view lives only during the call.
  template <typename F>
  void words(std::string_view text, F&& on_word) const {
    auto call = [](void* ctx, int, const char* token, int length, int, int) {
      (*static_cast<F*>(ctx))(std::string_view(token, static_cast<size_t>(length)));
      return SQLITE_OK;
    };
    tokenize(text, &on_word, call);
  }

 private:
  using callback = int (*)(void*, int, const char*, int, int, int);
  void tokenize(std::string_view text, void* ctx, callback cb) const;

  fts5_tokenizer api_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};
