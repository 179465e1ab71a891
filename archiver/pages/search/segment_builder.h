#pragma once
// The words of the mails of one segment, gathered in memory and written as
// a segment (segment.h) once the segment's mails are all in.
//
// Each new word is appended to the builder's pieces of memory (below) and
// found again through an open-addressing table of word numbers, which costs
// far less per word of a mail than a map of strings. A small table of the
// words of the current mail, emptied per mail, answers for the words a mail
// repeats, so the large table (and the word's postings) is looked at once
// per word and mail. Each word's mails are kept as varints of (gap to the
// mail before, or for its first to the first mail since the last write)
// * 4 + field, a byte or two per mail and field, until the segment is
// written: in slices of a few large pieces of memory, each slice twice the
// size of the word's slice before, which ends in the place of the next. So
// gathering costs no allocation per word (a word's bytes grow from one
// slice into the next), and nothing of the heap that the run's other
// threads take from is held or locked more than once per piece. The words'
// records are kept in pieces too: nothing but the table of word numbers
// grows by doubling, so what the builder holds (bytes()) is close to what
// it uses, and no growth holds an old copy of it beside the new one.
//
// Besides its words, a text gives the index each pair of adjacent words
// (pair_mark, the first word, a space, the second: no word holds either
// byte), so that an identifier, a path or a quoted phrase of several words
// is found by its pairs: a few small posting sets, where the positions of
// every word would cost as much as the text itself and a query would read
// those of its commonest words.
//
// What one mail adds is bounded, whatever its poster sent: words longer
// than `max_word_bytes` are left out (no reader types them; hashes and
// identifiers are far shorter), and past `max_mail_terms` distinct words
// and pairs a mail adds no new one (a long patch or log holds a few
// thousand). So a mail of a million made-up words costs the index no more
// than a big patch, and cannot fill a block's shards.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pages/search/postings.h"
#include "pages/search/segment.h"
#include "pages/search/word_tokenizer.h"

/// The longest word the index takes in, in bytes.
inline constexpr size_t max_word_bytes = 100;
/// The most distinct words and pairs the index takes in of one mail.
inline constexpr size_t max_mail_terms = 100000;
/// The first byte of a pair of adjacent words.
inline constexpr char pair_mark = '\x01';

/// Gathers words by mail and field. Borrows the tokenizer for its lifetime.
/// Not copyable.
class segment_builder {
 public:
  explicit segment_builder(word_tokenizer& words);
  segment_builder(const segment_builder&) = delete;
  segment_builder& operator=(const segment_builder&) = delete;

  /// Takes in the words of `text`, and its pairs of adjacent words, as those
  /// of `field` of mail `doc`. The mails come in ascending order; one
  /// mail's fields in any order.
  void add(uint32_t doc, search_field field, std::string_view text);
  /// Counts one more mail of the segment (a mail may hold no word).
  void count_mail() { ++mails_; }
  /// The mails counted since the last write.
  int64_t mails() const { return mails_; }
  /// The bytes of memory it holds.
  size_t bytes() const;
  /// Writes the words gathered, in byte order, as the segment `name` in
  /// `form`, and empties the builder. Fails the job it runs in on failure.
  void write(int search_fd, const std::string& name, segment_form form);

 private:
  struct word_slot {
    uint32_t hash = 0;  // the low bits of the word's hash
    uint32_t id = 0;    // word number + 1; 0 is a free slot
  };
  // A word, at `word` in the pool (its length in a byte, then its bytes),
  // and its mails: slices of the pool from `first` on; the slice being
  // filled has `room` bytes from `at` on, after which it holds the place of
  // the next.
  struct gathered {
    uint32_t word = 0;
    uint32_t first = 0;
    uint32_t at = 0;
    uint32_t last_doc = 0;
    uint16_t room = 0;
    uint8_t level = 0;     // of the slice being filled
    bool started = false;  // it has a slice
  };
  // A word of the current mail: its word number and the fields of the mail
  // that hold it, valid while `generation` is the mail's.
  struct mail_slot {
    uint64_t hash = 0;
    uint32_t generation = 0;
    uint32_t id = 0;
    uint8_t fields = 0;
  };

  void take(uint32_t doc, search_field field, std::string_view term);
  void append(gathered& g, uint64_t v);
  void new_slice(gathered& g);
  void read_back(const gathered& g, std::string& out) const;
  unsigned char* pool_at(uint32_t offset) {
    return pieces_[offset / piece_bytes].get() + offset % piece_bytes;
  }
  const unsigned char* pool_at(uint32_t offset) const {
    return pieces_[offset / piece_bytes].get() + offset % piece_bytes;
  }
  static uint64_t hash(std::string_view w);
  void start_mail(uint32_t doc);
  mail_slot* in_mail(uint64_t h, std::string_view w);
  mail_slot& grow_mail(size_t kept);
  std::string_view word(uint32_t id) const {
    const unsigned char* at = pool_at(record(id).word);
    return {reinterpret_cast<const char*>(at + 1), *at};
  }
  uint32_t pool_take(uint32_t size);
  uint32_t find_or_add(uint64_t h, std::string_view w);
  void grow();

  word_tokenizer& words_;
  std::vector<word_slot> slots_;
  // The words' records, in pieces of records_per_piece, the last filled up
  // to records_ % records_per_piece.
  static constexpr uint32_t records_per_piece = 4096;
  std::vector<std::unique_ptr<gathered[]>> record_pieces_;
  uint32_t records_ = 0;
  gathered& record(uint32_t id) {
    return record_pieces_[id / records_per_piece][id % records_per_piece];
  }
  const gathered& record(uint32_t id) const {
    return record_pieces_[id / records_per_piece][id % records_per_piece];
  }
  // The words and slices: pieces of piece_bytes, the last filled up to
  // pool_used_; a word or a slice lies within one piece.
  static constexpr uint32_t piece_bytes = 1 << 16;
  std::vector<std::unique_ptr<unsigned char[]>> pieces_;
  uint32_t pool_used_ = piece_bytes;
  std::vector<mail_slot> mail_slots_;  // the current mail's words
  uint32_t mail_generation_ = 0;
  bool mail_open_ = false;  // mail_doc_'s words are in mail_slots_
  uint32_t mail_doc_ = 0;
  uint32_t first_doc_ = 0;  // the first mail since the last write
  size_t mail_words_ = 0;
  int64_t mails_ = 0;
  std::string pair_;  // the pair being made
};
