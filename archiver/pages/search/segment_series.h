#pragma once
// The segments a run writes: the words of the mails taken in, gathered and
// written a block of 1,024 numbers at a time, then merged into the layout
// the index lists at the end (manifest.h).
//
// A run writes the blocks of 1,024 that its new mails fill (and again the
// newest mails' segment: the last run's, which it merges in, with the new
// mails' words), and merges four blocks of one size into the next size
// when they are complete. So a run's cost follows its new mails (each mail
// is merged once per size it climbs) and a query reads a few segments (at
// most three per size).
//
// What the builder holds is bounded: when its words pass
// `builder_limit_bytes` between two mails, they are written as a scratch
// part of the block ("<first>-<last>-<part>"), and the block's parts are
// merged into its segment when it is written, which gives the same files as
// a block gathered at once.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pages/search/manifest.h"
#include "pages/search/segment.h"
#include "pages/search/segment_builder.h"
#include "pages/search/word_tokenizer.h"

/// What the index takes in of one mail: its number, its subject, its sender,
/// the text its page shows (none when its page shows none) and the texts of
/// its searched attachments, one after another.
struct mail_words {
  uint32_t doc = 0;
  std::string subject;
  std::string sender;
  std::optional<std::string> body;
  std::vector<std::string> attachments;

  size_t bytes() const {
    size_t n = subject.size() + sender.size() + (body ? body->size() : 0);
    for (const std::string& a : attachments) n += a.size();
    return n;
  }
};

/// The segments being written below `search_fd`. Its calls run in the jobs
/// of the index's thread, beside the pages, so a failure is thrown
/// (job_err) and ends the run on the run's thread. Not copyable.
struct segment_series {
  int search_fd = -1;
  std::vector<segment_info> final_layout;  ///< the segments the index lists at the end
  std::map<std::string, segment_info> present;  ///< segments on disk, by name
  int64_t block_first = 1;  ///< the first number of the block being gathered
  /// The newest mails' segment of the last run, which fills no block: its
  /// mails start the block being gathered, and its words join the new ones
  /// when the block is written, instead of being gathered again.
  std::optional<segment_info> tail;
  word_tokenizer words;
  segment_builder builder;
  std::vector<segment_info> made;  ///< final_layout's segments, once made
  /// The memory the builder may hold before its words are written as a part.
  size_t builder_limit_bytes = size_t{5} << 19;

  /// Borrows `db` only while the constructor runs (for the tokenizer).
  explicit segment_series(sqlite3* db) : words(db), builder(words) {}
  segment_series(const segment_series&) = delete;
  segment_series& operator=(const segment_series&) = delete;

  /// Takes in the next mail (numbers ascending), writing the blocks it
  /// passes.
  void take(const mail_words& mail);
  /// Writes the blocks up to mail `last` and the newest mails' segment,
  /// then makes every segment of the final layout into `made`.
  void complete(int64_t last);

 private:
  bool listed(const segment_info& seg) const;
  void write_part(int64_t last);
  void flush(int64_t last);
  void merge_completed(int64_t last);
  const segment_info& make(segment_info seg);

  std::vector<std::string> parts_;  // of the block being gathered, in mail order
  int64_t parts_mails_ = 0;         // the mails they hold
};
