#pragma once
// One segment of the search index: the words of a run of consecutive mail
// numbers, in a folder of its own below "search" named "<first>-<last>".
//
// Its words are grouped into shard files named after the hex of a prefix
// of their bytes: a word lives in the shard of the longest key that starts
// it. Keys are the first two bytes of a word (one byte for a word of one
// byte); a shard that would pass `shard_limit` bytes is split by one more
// byte ("e381.bin" becomes "e381.bin" for the word of those two bytes alone
// and "e38182.bin", "e38184.bin", ...), so that a word, or a prefix, is
// found in few small files. The shards are listed in groups by the first
// byte of their keys (by the first two for a pair of words, whose first
// byte is always the same): "keys-74" lists the shards whose keys start
// with "74", one per line, in byte order, each with the size of its file
// in bytes after a space, and "keys" lists the groups the same way. So a
// query reads the short list of one group per term, and knows what it
// would fetch before it does. A shard lists its
// words in byte order, each front-coded against the one before, with its
// number of mails and its postings; postings above `inline_limit` bytes go
// to a file of their own ("7468.3.bin" for the shard's fourth word), whose
// size the shard gives in their place, so that a query fetches only the
// words it needs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "pages/search/postings.h"

/// Postings larger than this many bytes are stored outside their shard.
inline constexpr size_t inline_limit = 1024;
/// A shard larger than this is split by one more byte of its words.
inline constexpr size_t shard_limit = 32 * 1024;

/// A word with its postings as encode_postings writes them.
struct encoded_term {
  std::string term;
  std::string postings;
  uint32_t docs = 0;  ///< the number of mails holding it
};

/// How a segment is kept on disk.
enum class segment_form {
  /// The folder of shards that the browser reads.
  shards,
  /// One file of every word in byte order, read only by merge_segments: a
  /// segment that the same run merges into a larger one and removes. It
  /// saves the hundreds of shard files that would be made and removed.
  scratch,
};

/// Writes one new segment from words given in byte order. Fails the job it
/// runs in (job_err: segments are written on the search index's thread)
/// with a message on failure. Not copyable.
///
/// It holds no more than one shard's worth of words: the words whose shard
/// is not yet known, their postings when they stay in the shard, at most
/// about `shard_limit` bytes. A group of words that passes the limit is
/// split by one more byte as soon as it does, and its parts that are
/// complete are written out. Postings above `inline_limit` go to a file of
/// their own as they arrive, under a temporary name ("~<n>") that becomes
/// the file's name once its shard is written; the folder is unlisted until
/// the run ends, so a run that stops leaves such files only where the next
/// run removes them.
class segment_writer {
 public:
  /// Creates the folder (or, as scratch, the file) `name` below
  /// `search_fd`; a folder must not exist yet, a scratch file is replaced.
  segment_writer(int search_fd, const std::string& name, segment_form form = segment_form::shards);
  segment_writer(const segment_writer&) = delete;
  segment_writer& operator=(const segment_writer&) = delete;

  /// Adds the next word, which must sort after the one added before, held
  /// by `docs` mails, with its encoded (never empty) `postings`. Copies what
  /// it keeps: the views need to live only for the call.
  void add(std::string_view term, uint32_t docs, std::string_view postings);
  /// Writes what is left and the list of shards.
  void finish();

 private:
  // A word whose shard is not written yet: its term at bytes_[at], then its
  // postings when they stay in the shard, or the number of the temporary
  // file that holds them.
  struct pending_term {
    size_t at = 0;
    uint32_t term_size = 0;
    uint32_t postings_size = 0;  // 0 for postings written outside
    uint32_t outside_size = 0;   // the size of the file that holds them
    uint32_t docs = 0;
    uint64_t outside = 0;  // the temporary file's number + 1; 0: in the shard
  };

  // The size of a word as counted against shard_limit: postings written
  // outside count nothing, so a shard stays small whatever its words' mails.
  static size_t counted(const pending_term& p) { return p.term_size + 8 + p.postings_size; }
  std::string_view term(size_t i) const;
  void split();
  void write_pending();
  void write_shard(size_t begin, size_t end, size_t key_bytes);
  void write_scratch();
  void write_group();

  std::string name_;
  segment_form form_;
  unique_fd fd_;
  std::string scratch_;  // scratch bytes not yet written
  // The words of the shard being gathered: they share their first `level_`
  // bytes, the shard's key. Every shorter key of two bytes or more that
  // starts them is already known to be split.
  std::vector<pending_term> pending_;
  std::string bytes_;  // their terms and the postings kept with them
  size_t level_ = 0;
  size_t size_ = 0;       // their size as counted against shard_limit
  uint64_t outside_ = 0;  // temporary files made so far
  std::string shard_;     // the shard file being made
  std::string group_;     // the group of the shards listed in group_keys_
  std::string group_keys_;
  std::string keys_;      // the groups written
};

/// Writes the segment `name` in `form` holding every word of the segments
/// `parts` (consecutive, oldest first, each in either form), reading one
/// shard of each at a time and decoding one word at a time. Fails the job it
/// runs in with a message when a part cannot be read or the result written.
void merge_segments(int search_fd, const std::string& name, const std::vector<std::string>& parts,
                    segment_form form = segment_form::shards);

/// Reads the words of shard `key` in the segment open on `segment_fd` into
/// `out` (in byte order), with their postings encoded. A missing shard is no
/// word. Returns false when a file cannot be read or is malformed.
bool read_shard(int segment_fd, const std::string& key, std::vector<encoded_term>& out);
