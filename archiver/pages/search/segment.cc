#include "pages/search/segment.h"

#include <err.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/fd_io.h"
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
    err(1, "search: cannot write '%s'", name.c_str());
}

// The whole file `name` below `dir_fd`; with `missing_ok` a missing one
// reads as not opened. Returns false when it cannot be read.
bool read_file(int dir_fd, const std::string& name, file_map& out, bool missing_ok) {
  out = map_file_at(dir_fd, name.c_str(), empty_file::empty_text);
  if (out.failed == file_map::none) return true;
  return missing_ok && out.failed == file_map::open_failed && out.error == ENOENT;
}

std::vector<std::string> read_keys(int segment_fd, const std::string& segment) {
  file_map keys;
  if (!read_file(segment_fd, "keys", keys, false))
    errx(1, "search: cannot read the shards of segment '%s'", segment.c_str());
  std::vector<std::string> out;
  std::string_view text = keys.view();
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) out.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// A scratch segment is written in pieces of whole words of about this
// size, each after its length as 8 bytes (little-endian), and read back a
// piece at a time: a merge holds a piece of each part, not whole parts.
constexpr size_t scratch_piece = 64 * 1024;
constexpr size_t piece_header = 8;

// The words of one segment in byte order, read shard after shard, or from
// its one scratch file a piece at a time.
class segment_reader {
 public:
  segment_reader(int search_fd, const std::string& name) : name_(name) {
    fd_.reset(openat(search_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st;
    if (!fd_ || fstat(fd_.get(), &st) != 0)
      err(1, "search: cannot open the segment '%s'", name.c_str());
    if (S_ISDIR(st.st_mode)) {
      keys_ = read_keys(fd_.get(), name);
    } else {
      is_scratch_ = true;
    }
    fill();
  }
  bool done() const { return at_ == shard_.size(); }
  encoded_term& current() { return shard_[at_]; }
  void next() {
    if (++at_ == shard_.size()) fill();
  }

 private:
  void fill() {
    shard_.clear();
    at_ = 0;
    while (is_scratch_ && shard_.empty() && read_piece()) {
      std::string_view rest = piece_;
      while (!rest.empty()) {
        encoded_term t;
        uint64_t size, docs;
        if (!get_varint(rest, size) || size > rest.size())
          errx(1, "search: malformed segment '%s'", name_.c_str());
        t.term = rest.substr(0, size);
        rest.remove_prefix(size);
        if (!get_varint(rest, docs) || docs > UINT32_MAX || !get_varint(rest, size) ||
            size > rest.size())
          errx(1, "search: malformed segment '%s'", name_.c_str());
        t.docs = static_cast<uint32_t>(docs);
        t.postings = rest.substr(0, size);
        rest.remove_prefix(size);
        shard_.push_back(std::move(t));
      }
    }
    while (shard_.empty() && key_ < keys_.size()) {
      if (!read_shard(fd_.get(), keys_[key_], shard_))
        errx(1, "search: cannot read shard %s of segment '%s'", keys_[key_].c_str(), name_.c_str());
      ++key_;
    }
  }

  std::string name_;
  unique_fd fd_;
  std::vector<std::string> keys_;
  size_t key_ = 0;
  std::vector<encoded_term> shard_;
  size_t at_ = 0;
  // Reads the next piece of a scratch segment into piece_; false at its end.
  bool read_piece() {
    const ssize_t n = read_exactly(fd_.get(), piece_, piece_header);
    if (n < 0) err(1, "search: cannot read the segment '%s'", name_.c_str());
    if (n == 0) return false;
    if (n != static_cast<ssize_t>(piece_header))
      errx(1, "search: malformed segment '%s'", name_.c_str());
    uint64_t size = 0;
    for (size_t i = piece_header; i-- > 0;)
      size = size << 8 | static_cast<unsigned char>(piece_[i]);
    const ssize_t got = read_exactly(fd_.get(), piece_, size);
    if (got < 0) err(1, "search: cannot read the segment '%s'", name_.c_str());
    if (got != static_cast<ssize_t>(size)) errx(1, "search: malformed segment '%s'", name_.c_str());
    return true;
  }

  bool is_scratch_ = false;
  std::string piece_;  // the scratch piece being read
};

}  // namespace

segment_writer::segment_writer(int search_fd, const std::string& name, segment_form form)
    : name_(name), form_(form) {
  if (form == segment_form::scratch) {
    if (unlinkat(search_fd, name.c_str(), 0) != 0 && errno != ENOENT)
      err(1, "search: cannot remove '%s'", name.c_str());
    fd_.reset(openat(search_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd_) err(1, "search: cannot create the segment '%s'", name.c_str());
    return;
  }
  if (mkdirat(search_fd, name.c_str(), 0755) != 0)
    err(1, "search: cannot create the segment '%s'", name.c_str());
  fd_.reset(openat(search_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) err(1, "search: cannot open the segment '%s'", name.c_str());
}

void segment_writer::add(encoded_term term) {
  if (form_ == segment_form::scratch) {
    put_varint(scratch_, term.term.size());
    scratch_ += term.term;
    put_varint(scratch_, term.docs);
    put_varint(scratch_, term.postings.size());
    scratch_ += term.postings;
    if (scratch_.size() >= scratch_piece) write_scratch();
    return;
  }
  if (!group_.empty() && std::string_view(group_.front().term).substr(0, 2) !=
                             std::string_view(term.term).substr(0, 2))
    write_group();
  group_.push_back(std::move(term));
}

void segment_writer::write_scratch() {
  if (scratch_.empty()) return;
  char header[piece_header];
  for (size_t i = 0; i < piece_header; ++i) header[i] = static_cast<char>(scratch_.size() >> 8 * i);
  if (!write_all(fd_.get(), std::string_view(header, piece_header), scratch_))
    err(1, "search: cannot write '%s'", name_.c_str());
  scratch_.clear();
}

void segment_writer::finish() {
  if (form_ == segment_form::scratch) {
    write_scratch();
    return;
  }
  write_group();
  write_file(fd_.get(), "keys", keys_);
}

void segment_writer::write_group() {
  if (group_.empty()) return;
  write_shards(0, group_.size(), std::min<size_t>(2, group_.front().term.size()));
  group_.clear();
}

// Writes group_[begin, end), the words that share their first `key_bytes`
// bytes, as one shard, or split by the next byte when that would be too
// large: the word of exactly `key_bytes` bytes (it sorts first) stays in
// the shard of the key itself.
void segment_writer::write_shards(size_t begin, size_t end, size_t key_bytes) {
  size_t size = 0;
  for (size_t i = begin; i < end; ++i)
    size += group_[i].term.size() + 8 +
            (group_[i].postings.size() > inline_limit ? 0 : group_[i].postings.size());
  if (size <= shard_limit || end - begin == 1) {
    write_shard(begin, end, key_bytes);
    return;
  }
  size_t i = begin;
  if (group_[i].term.size() == key_bytes) write_shard(i, i + 1, key_bytes), ++i;
  while (i < end) {
    size_t j = i + 1;
    while (j < end && group_[j].term[key_bytes] == group_[i].term[key_bytes]) ++j;
    write_shards(i, j, key_bytes + 1);
    i = j;
  }
}

void segment_writer::write_shard(size_t begin, size_t end, size_t key_bytes) {
  const std::string key = hex(std::string_view(group_[begin].term).substr(0, key_bytes));
  std::string out;
  put_varint(out, end - begin);
  std::string_view previous;
  for (size_t i = begin; i < end; ++i) {
    const encoded_term& t = group_[i];
    const size_t common =
        std::mismatch(previous.begin(), previous.end(), t.term.begin(), t.term.end()).first -
        previous.begin();
    put_varint(out, common);
    put_varint(out, t.term.size() - common);
    out.append(t.term, common);
    put_varint(out, t.docs);
    // Encoded postings are never empty, so a length of 0 marks a file.
    if (t.postings.size() > inline_limit) {
      put_varint(out, 0);
      write_file(fd_.get(), key + "." + std::to_string(i - begin) + ".bin", t.postings);
    } else {
      put_varint(out, t.postings.size());
      out += t.postings;
    }
    previous = t.term;
  }
  write_file(fd_.get(), key + ".bin", out);
  keys_ += key;
  keys_ += '\n';
}

void merge_segments(int search_fd, const std::string& name, const std::vector<std::string>& parts,
                    segment_form form) {
  std::vector<segment_reader> readers;
  readers.reserve(parts.size());
  for (const std::string& part : parts) readers.emplace_back(search_fd, part);
  segment_writer writer(search_fd, name, form);
  term_postings joined;
  for (;;) {
    // The least word among the parts' current ones; the parts hold
    // ascending mail numbers, so their postings join in part order.
    const std::string* least = nullptr;
    for (segment_reader& r : readers)
      if (!r.done() && (least == nullptr || r.current().term < *least)) least = &r.current().term;
    if (least == nullptr) break;
    encoded_term out;
    out.term = *least;
    size_t holders = 0;
    segment_reader* only = nullptr;
    for (segment_reader& r : readers)
      if (!r.done() && r.current().term == out.term) ++holders, only = &r;
    if (holders == 1) {
      out = std::move(only->current());
      only->next();
    } else {
      // The parts hold disjoint mails, so their counts of mails add up.
      for (doc_list& d : joined.docs) d.clear();
      for (segment_reader& r : readers) {
        if (r.done() || r.current().term != out.term) continue;
        std::string_view in = r.current().postings;
        if (!decode_postings(in, joined) || !in.empty())
          errx(1, "search: malformed postings in a segment merged into '%s'", name.c_str());
        out.docs += r.current().docs;
        r.next();
      }
      encode_postings(out.postings, joined);
    }
    writer.add(std::move(out));
  }
  writer.finish();
}

bool read_shard(int segment_fd, const std::string& key, std::vector<encoded_term>& out) {
  file_map shard;
  if (!read_file(segment_fd, key + ".bin", shard, true)) return false;
  if (shard.failed != file_map::none) return true;  // no such shard: no word
  std::string_view in = shard.view();
  uint64_t count;
  if (!get_varint(in, count)) return false;
  std::string previous;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t common, suffix, docs, length;
    if (!get_varint(in, common) || !get_varint(in, suffix) || common > previous.size() ||
        suffix > in.size())
      return false;
    encoded_term term;
    term.term = previous.substr(0, common);
    term.term.append(in.substr(0, suffix));
    in.remove_prefix(suffix);
    if (!get_varint(in, docs) || !get_varint(in, length) || length > in.size() || docs > UINT32_MAX)
      return false;
    term.docs = static_cast<uint32_t>(docs);
    if (length == 0) {
      file_map outside;
      if (!read_file(segment_fd, key + "." + std::to_string(i) + ".bin", outside, false))
        return false;
      term.postings = outside.view();
    } else {
      term.postings = in.substr(0, length);
      in.remove_prefix(length);
    }
    previous = term.term;
    out.push_back(std::move(term));
  }
  return in.empty();
}
