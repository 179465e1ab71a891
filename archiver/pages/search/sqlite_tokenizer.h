#pragma once
// Words of a text as SQLite's own "unicode61" tokenizer with
// "remove_diacritics 2" cuts them (letters, digits and private-use
// characters form words; case is folded and diacritics are removed),
// called through the FTS5 interface. It is the reference the search's
// words follow: the build probes it for the table that word_tokenizer and
// the search page's script cut words by, and word_tokenizer hands it the
// texts that are not well-formed UTF-8.

#include <sqlite3.h>

#include <string_view>
#include <type_traits>

/// One instance of the tokenizer, made on a connection whose SQLite has
/// FTS5. Borrows `db` only while the constructor runs. Not copyable.
class sqlite_tokenizer {
 public:
  /// Ends the run with a message when SQLite has no FTS5 or no unicode61.
  explicit sqlite_tokenizer(sqlite3* db);
  ~sqlite_tokenizer();
  sqlite_tokenizer(const sqlite_tokenizer&) = delete;
  sqlite_tokenizer& operator=(const sqlite_tokenizer&) = delete;

  /// Calls `on_word(std::string_view word)` for each word of the UTF-8
  /// `text`, in order, folded. The view lives only during the call.
  template <typename F>
  void words(std::string_view text, F&& on_word) const {
    auto call = [](void* ctx, int, const char* token, int length, int, int) {
      (*static_cast<std::remove_reference_t<F>*>(ctx))(
          std::string_view(token, static_cast<size_t>(length)));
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
