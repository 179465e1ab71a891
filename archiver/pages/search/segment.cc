#include "pages/search/segment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/fd_io.h"
#include "base/keyed_workers.h"
#include "base/mapped_file.h"
#include "base/rewrite_file.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

std::string hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 15];
  }
  return out;
}

// Writes `data` as the whole file `name` below `dir_fd`.
void write_file(int dir_fd, const std::string& name, std::string_view data) {
  rewrite_file file(dir_fd, name.c_str(), 0644);
  if (!file.ok() || !write_all(file.fd(), data) || !file.finish(static_cast<off_t>(data.size())))
    job_err("search: cannot write '%s'", name.c_str());
}

// Files of a segment up to this size are read into a buffer kept from one
// to the next; larger ones are mapped. Mapping and unmapping each small
// file would cost more than reading it, more so beside the run's threads.
constexpr size_t max_file_read = size_t{1} << 20;

// The whole file `name` below `dir_fd`, read into `buffer` (which `out`'s
// view may point into until the next read); with `missing_ok` a missing one
// reads as not opened. Returns false when it cannot be read.
bool read_file(int dir_fd, const std::string& name, file_map& out, std::string& buffer,
               bool missing_ok) {
  out = read_file_at(dir_fd, name.c_str(), buffer, max_file_read);
  if (out.failed == file_map::none) return true;
  return missing_ok && out.failed == file_map::open_failed && out.error == ENOENT;
}

// The group of a shard's key (hex): its first byte, or its first two for
// a pair of words.
std::string_view key_group(std::string_view key) {
  return key.substr(0, key.starts_with("01") ? 4 : 2);
}

// The first field of each line of the list `name` below `segment_fd`: a
// line is a name, a space and a size.
std::vector<std::string> read_list(int segment_fd, const std::string& name,
                                   const std::string& segment) {
  file_map list;
  std::string buffer;
  if (!read_file(segment_fd, name, list, buffer, false))
    job_errx("search: cannot read the shards of segment '%s'", segment.c_str());
  std::vector<std::string> out;
  std::string_view text = list.view();
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) out.emplace_back(text.substr(0, std::min(text.find(' '), end)));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// The shards of a segment in byte order, from its groups.
std::vector<std::string> read_keys(int segment_fd, const std::string& segment) {
  std::vector<std::string> out;
  for (const std::string& group : read_list(segment_fd, "keys", segment))
    for (std::string& key : read_list(segment_fd, "keys-" + group, segment))
      out.push_back(std::move(key));
  return out;
}

std::string outside_name(const std::string& key, size_t i) {
  return key + "." + std::to_string(i) + ".bin";
}

// The words of one shard file, decoded one at a time; views stay valid
// until the next step.
class shard_cursor {
 public:
  enum result { word, end, malformed };

  /// Opens shard `key` of the segment open on `segment_fd`. Returns false
  /// when it cannot be read; a missing shard holds no word.
  bool open(int segment_fd, const std::string& key) {
    segment_fd_ = segment_fd;
    key_ = key;
    term_.clear();
    at_ = count_ = 0;
    if (!read_file(segment_fd, key + ".bin", shard_, shard_buffer_, true)) return false;
    rest_ = shard_.failed == file_map::none ? shard_.view() : std::string_view();
    return shard_.failed != file_map::none || get_varint(rest_, count_);
  }

  /// Moves to the next word.
  result step() {
    if (at_ == count_) return rest_.empty() ? end : malformed;
    uint64_t common, suffix, docs, length;
    if (!get_varint(rest_, common) || !get_varint(rest_, suffix) || common > term_.size() ||
        suffix > rest_.size())
      return malformed;
    term_.resize(common);
    term_.append(rest_.substr(0, suffix));
    rest_.remove_prefix(suffix);
    if (!get_varint(rest_, docs) || !get_varint(rest_, length) || length > rest_.size() ||
        docs > UINT32_MAX)
      return malformed;
    docs_ = static_cast<uint32_t>(docs);
    if (length == 0) {
      uint64_t outside_size;
      if (!get_varint(rest_, outside_size) ||
          !read_file(segment_fd_, outside_name(key_, at_), outside_, outside_buffer_, false))
        return malformed;
      postings_ = outside_.view();
      if (postings_.size() != outside_size) return malformed;
    } else {
      postings_ = rest_.substr(0, length);
      rest_.remove_prefix(length);
    }
    ++at_;
    return word;
  }

  std::string_view term() const { return term_; }
  uint32_t docs() const { return docs_; }
  std::string_view postings() const { return postings_; }

 private:
  int segment_fd_ = -1;
  std::string key_;
  file_map shard_;
  file_map outside_;  // the current word's postings file, when it has one
  std::string shard_buffer_;
  std::string outside_buffer_;
  std::string_view rest_;
  uint64_t count_ = 0;
  uint64_t at_ = 0;
  std::string term_;
  uint32_t docs_ = 0;
  std::string_view postings_;
};

// A scratch segment is written in pieces of whole words of about this
// size, each after its length as 8 bytes (little-endian), and read back a
// piece at a time: a merge holds a piece of each part, not whole parts.
constexpr size_t scratch_piece = 64 * 1024;
constexpr size_t piece_header = 8;

// The words of one segment in byte order, read one at a time from its
// shards, shard after shard, or from its one scratch file a piece at a time.
// The current word's views stay valid until next().
class segment_reader {
 public:
  segment_reader(int search_fd, const std::string& name) : name_(name) {
    fd_.reset(openat(search_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (!fd_ || fstat(fd_.get(), &st) != 0)
      job_err("search: cannot open the segment '%s'", name.c_str());
    if (S_ISDIR(st.st_mode)) {
      keys_ = read_keys(fd_.get(), name);
    } else {
      is_scratch_ = true;
    }
    next();
  }
  bool done() const { return done_; }
  std::string_view term() const { return is_scratch_ ? term_ : shard_.term(); }
  uint32_t docs() const { return is_scratch_ ? docs_ : shard_.docs(); }
  std::string_view postings() const { return is_scratch_ ? postings_ : shard_.postings(); }

  void next() {
    if (is_scratch_) {
      while (rest_.empty())
        if (!read_piece()) {
          done_ = true;
          return;
        }
      uint64_t size, docs;
      if (!get_varint(rest_, size) || size > rest_.size())
        job_errx("search: malformed segment '%s'", name_.c_str());
      term_ = rest_.substr(0, size);
      rest_.remove_prefix(size);
      if (!get_varint(rest_, docs) || docs > UINT32_MAX || !get_varint(rest_, size) ||
          size > rest_.size())
        job_errx("search: malformed segment '%s'", name_.c_str());
      docs_ = static_cast<uint32_t>(docs);
      postings_ = rest_.substr(0, size);
      rest_.remove_prefix(size);
      return;
    }
    for (;;) {
      if (key_ > 0) {
        const shard_cursor::result r = shard_.step();
        if (r == shard_cursor::word) return;
        if (r == shard_cursor::malformed) shard_failed();
      }
      if (key_ == keys_.size()) {
        done_ = true;
        return;
      }
      if (!shard_.open(fd_.get(), keys_[key_++])) shard_failed();
    }
  }

 private:
  [[noreturn]] void shard_failed() const {
    job_errx("search: cannot read shard %s of segment '%s'", keys_[key_ - 1].c_str(), name_.c_str());
  }

  // Reads the next piece of a scratch segment into piece_; false at its end.
  bool read_piece() {
    const ssize_t n = read_exactly(fd_.get(), piece_, piece_header);
    if (n < 0) job_err("search: cannot read the segment '%s'", name_.c_str());
    if (n == 0) return false;
    if (n != static_cast<ssize_t>(piece_header))
      job_errx("search: malformed segment '%s'", name_.c_str());
    uint64_t size = 0;
    for (size_t i = piece_header; i-- > 0;)
      size = size << 8 | static_cast<unsigned char>(piece_[i]);
    const ssize_t got = read_exactly(fd_.get(), piece_, size);
    if (got < 0) job_err("search: cannot read the segment '%s'", name_.c_str());
    if (got != static_cast<ssize_t>(size)) job_errx("search: malformed segment '%s'", name_.c_str());
    rest_ = piece_;
    return true;
  }

  std::string name_;
  unique_fd fd_;
  bool done_ = false;
  // Shards: the keys, the number of shards opened, the one being read.
  std::vector<std::string> keys_;
  size_t key_ = 0;
  shard_cursor shard_;
  // Scratch: the piece being read, what is left of it, the current word.
  bool is_scratch_ = false;
  std::string piece_;
  std::string_view rest_;
  std::string_view term_;
  uint32_t docs_ = 0;
  std::string_view postings_;
};

}  // namespace

segment_writer::segment_writer(int search_fd, const std::string& name, segment_form form)
    : name_(name), form_(form) {
  if (form == segment_form::scratch) {
    if (unlinkat(search_fd, name.c_str(), 0) != 0 && errno != ENOENT)
      job_err("search: cannot remove '%s'", name.c_str());
    fd_.reset(openat(search_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd_) job_err("search: cannot create the segment '%s'", name.c_str());
    return;
  }
  if (mkdirat(search_fd, name.c_str(), 0755) != 0)
    job_err("search: cannot create the segment '%s'", name.c_str());
  fd_.reset(openat(search_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) job_err("search: cannot open the segment '%s'", name.c_str());
}

std::string_view segment_writer::term(size_t i) const {
  return std::string_view(bytes_).substr(pending_[i].at, pending_[i].term_size);
}

void segment_writer::add(std::string_view term, uint32_t docs, std::string_view postings) {
  if (form_ == segment_form::scratch) {
    put_varint(scratch_, term.size());
    scratch_ += term;
    put_varint(scratch_, docs);
    put_varint(scratch_, postings.size());
    scratch_ += postings;
    if (scratch_.size() >= scratch_piece) write_scratch();
    return;
  }
  // Whether the word joins the words gathered: one of two bytes or more
  // that starts with their key. A key of fewer than two bytes is a whole
  // word, alone in its shard.
  bool joins = false;
  size_t level = std::min<size_t>(2, term.size());
  if (!pending_.empty()) {
    const std::string_view key = this->term(0).substr(0, level_);
    const size_t common =
        std::mismatch(key.begin(), key.end(), term.begin(), term.end()).first - key.begin();
    joins = level_ >= 2 && common == level_;
    if (!joins) {
      write_pending();
      // The key the word shares is split (every key of two bytes or more
      // shorter than level_ is): its shard is keyed by one more byte.
      if (common >= 2) level = common + 1;
    }
  }
  if (!joins) level_ = level;
  pending_term p;
  p.at = bytes_.size();
  p.term_size = static_cast<uint32_t>(term.size());
  p.docs = docs;
  bytes_ += term;
  if (postings.size() > inline_limit) {
    p.outside = ++outside_;
    p.outside_size = static_cast<uint32_t>(postings.size());
    write_file(fd_.get(), "~" + std::to_string(p.outside), postings);
  } else {
    p.postings_size = static_cast<uint32_t>(postings.size());
    bytes_ += postings;
  }
  pending_.push_back(p);
  size_ += counted(p);
  while (size_ > shard_limit && pending_.size() > 1) split();
}

// The words gathered are too many for one shard: the word of exactly the
// key's bytes (it sorts first) stays in the shard of the key itself, the
// others go by their next byte. Every group of one next byte but the last
// is complete (it is smaller than the limit, or one word) and is written;
// the last gathers on under the longer key.
void segment_writer::split() {
  size_t i = 0;
  if (term(0).size() == level_) write_shard(0, 1, level_), i = 1;
  for (;;) {
    const char next = term(i)[level_];
    size_t j = i + 1;
    while (j < pending_.size() && term(j)[level_] == next) ++j;
    if (j == pending_.size()) break;
    write_shard(i, j, level_ + 1);
    i = j;
  }
  const size_t cut = pending_[i].at;
  bytes_.erase(0, cut);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(i));
  size_ = 0;
  for (pending_term& p : pending_) {
    p.at -= cut;
    size_ += counted(p);
  }
  ++level_;
}

void segment_writer::write_pending() {
  if (pending_.empty()) return;
  write_shard(0, pending_.size(), level_);
  pending_.clear();
  bytes_.clear();
  size_ = 0;
}

void segment_writer::write_scratch() {
  if (scratch_.empty()) return;
  char header[piece_header];
  for (size_t i = 0; i < piece_header; ++i) header[i] = static_cast<char>(scratch_.size() >> 8 * i);
  if (!write_all(fd_.get(), std::string_view(header, piece_header), scratch_))
    job_err("search: cannot write '%s'", name_.c_str());
  scratch_.clear();
}

// Writes the list of the group of shards gathered, and lists the group.
void segment_writer::write_group() {
  if (group_keys_.empty()) return;
  write_file(fd_.get(), "keys-" + group_, group_keys_);
  keys_ += group_ + " " + std::to_string(group_keys_.size()) + "\n";
  group_keys_.clear();
}

void segment_writer::finish() {
  if (form_ == segment_form::scratch) {
    write_scratch();
    return;
  }
  write_pending();
  write_group();
  write_file(fd_.get(), "keys", keys_);
}

// Writes pending_[begin, end), the words that share their first
// `key_bytes` bytes, as one shard, and gives their postings files their
// names in it.
void segment_writer::write_shard(size_t begin, size_t end, size_t key_bytes) {
  const std::string key = hex(term(begin).substr(0, key_bytes));
  shard_.clear();
  put_varint(shard_, end - begin);
  std::string_view previous;
  for (size_t i = begin; i < end; ++i) {
    const pending_term& p = pending_[i];
    const std::string_view t = term(i);
    const size_t common =
        std::mismatch(previous.begin(), previous.end(), t.begin(), t.end()).first -
        previous.begin();
    put_varint(shard_, common);
    put_varint(shard_, t.size() - common);
    shard_.append(t.substr(common));
    put_varint(shard_, p.docs);
    // Encoded postings are never empty, so a length of 0 marks a file,
    // whose size follows.
    if (p.outside != 0) {
      put_varint(shard_, 0);
      put_varint(shard_, p.outside_size);
      const std::string from = "~" + std::to_string(p.outside);
      const std::string to = outside_name(key, i - begin);
      if (renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0)
        job_err("search: cannot rename '%s' to '%s'", from.c_str(), to.c_str());
    } else {
      put_varint(shard_, p.postings_size);
      shard_.append(bytes_, p.at + p.term_size, p.postings_size);
    }
    previous = t;
  }
  write_file(fd_.get(), key + ".bin", shard_);
  if (key_group(key) != group_) {
    write_group();
    group_ = key_group(key);
  }
  group_keys_ += key;
  group_keys_ += ' ';
  group_keys_ += std::to_string(shard_.size());
  group_keys_ += '\n';
}

void merge_segments(int search_fd, const std::string& name, const std::vector<std::string>& parts,
                    segment_form form) {
  std::vector<segment_reader> readers;
  readers.reserve(parts.size());
  for (const std::string& part : parts) readers.emplace_back(search_fd, part);
  segment_writer writer(search_fd, name, form);
  term_postings joined;
  std::string term, postings;
  for (;;) {
    // The least word among the parts' current ones; the parts hold
    // ascending mail numbers, so their postings join in part order.
    segment_reader* least = nullptr;
    size_t holders = 0;
    for (segment_reader& r : readers) {
      if (r.done()) continue;
      if (least == nullptr || r.term() < least->term())
        least = &r, holders = 1;
      else if (r.term() == least->term())
        ++holders;
    }
    if (least == nullptr) break;
    if (holders == 1) {
      writer.add(least->term(), least->docs(), least->postings());
      least->next();
      continue;
    }
    // The parts hold disjoint mails, so their counts of mails add up.
    term.assign(least->term());
    uint32_t docs = 0;
    for (doc_list& d : joined.docs) d.clear();
    for (segment_reader& r : readers) {
      if (r.done() || r.term() != term) continue;
      std::string_view in = r.postings();
      if (!decode_postings(in, joined) || !in.empty())
        job_errx("search: malformed postings in a segment merged into '%s'", name.c_str());
      docs += r.docs();
      r.next();
    }
    postings.clear();
    encode_postings(postings, joined);
    writer.add(term, docs, postings);
  }
  writer.finish();
}

bool read_shard(int segment_fd, const std::string& key, std::vector<encoded_term>& out) {
  shard_cursor shard;
  if (!shard.open(segment_fd, key)) return false;
  shard_cursor::result r;
  while ((r = shard.step()) == shard_cursor::word)
    out.push_back({std::string(shard.term()), std::string(shard.postings()), shard.docs()});
  return r == shard_cursor::end;
}
