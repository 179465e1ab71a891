// The site's search index, below "search" in the output directory, brought
// up to date at the end of a run.
//
//   index.json        what the index holds: its segments, the last mail
//                     number taken in, the number of mails
//   <first>-<last>/   one segment (segment.h), never changed once written
//   meta/<f>/<c>.json what results show of mails 16c to 16c + 15
//   search.js         the script of search.html
//
// The segments follow from the highest mail number N alone: blocks of
// 1,024 * 4^L consecutive numbers, aligned, largest first, and one segment
// of the newest mails that fill no block. A run writes the blocks of 1,024
// that its new mails fill (and again the newest mails' segment: the last
// run's, which it merges in, with the new mails' words), and merges four
// blocks of one size into the next size when they are complete. So a
// run's cost follows its new mails (each mail is merged once per size it
// climbs), a query reads a few segments (at most three per size), and the
// index is the same files whatever runs built it. index.json is replaced
// last, by renaming: a run that stops before leaves the index as it was,
// and the next run removes what it left behind and writes the same files.

#include <dirent.h>
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/alloc_format.h"
#include "base/fd_io.h"
#include "base/keyed_workers.h"
#include "base/mapped_file.h"
#include "base/rewrite_file.h"
#include "base/sqlite.h"
#include "base/stored_time.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "pages/mail_page.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/pages.h"
#include "pages/read_transaction.h"
#include "pages/search/search_script.h"
#include "pages/search/segment.h"
#include "pages/search/word_tokenizer.h"

namespace {

constexpr char manifest_name[] = "index.json";
constexpr char manifest_temporary[] = "index.json.new";
constexpr char script_name[] = "search.js";
constexpr int index_format = 1;
constexpr int64_t chunk_mails = 16;  // mails per file of result data
constexpr int64_t chunks_per_folder = 1024;
constexpr int64_t block_mails = 1024;  // the smallest block of the layout
constexpr int64_t merge_factor = 4;    // blocks of one size that make one of the next

struct segment_info {
  int64_t first = 0;
  int64_t last = 0;
  int64_t mails = 0;
  std::string name() const { return std::to_string(first) + "-" + std::to_string(last); }
};

struct manifest {
  int64_t last = 0;   // the highest mail number taken in
  int64_t mails = 0;  // the mails the segments hold
  std::vector<segment_info> segments;
};

// The segments of an index of the mails numbered 1 to `last`.
std::vector<segment_info> layout(int64_t last) {
  std::vector<segment_info> out;
  int64_t size = block_mails;
  while (size <= last / merge_factor) size *= merge_factor;
  int64_t start = 1;
  for (; size >= block_mails; size /= merge_factor)
    for (; last - start + 1 >= size; start += size) out.push_back({start, start + size - 1, 0});
  if (start <= last) out.push_back({start, last, 0});
  return out;
}

void write_whole_file(int dir_fd, const char* name, std::string_view data) {
  rewrite_file file(dir_fd, name, 0644);
  if (!file.ok() || !write_all(file.fd(), data) || !file.finish(static_cast<off_t>(data.size())))
    err(1, "search: cannot write '%s'", name);
}

std::string json_text(const data_tree& value) {
  return value.dump(-1, ' ', false, data_tree::error_handler_t::replace);
}

// The index's description, or nullopt when there is none or it is not one
// this program wrote (the index is then built again).
std::optional<manifest> read_manifest(int search_fd) {
  file_map file = map_file_at(search_fd, manifest_name, empty_file::failure);
  if (file.failed != file_map::none) return std::nullopt;
  const data_tree tree = data_tree::parse(file.view(), nullptr, false);
  if (!tree.is_object() || tree.value("format", 0) != index_format) return std::nullopt;
  manifest m;
  try {
    m.last = tree.at("last").get<int64_t>();
    m.mails = tree.at("mails").get<int64_t>();
    for (const data_tree& s : tree.at("segments"))
      m.segments.push_back({s.at("first").get<int64_t>(), s.at("last").get<int64_t>(),
                            s.at("mails").get<int64_t>()});
  } catch (const data_tree::exception&) {
    return std::nullopt;
  }
  return m;
}

void write_manifest(int search_fd, const manifest& m) {
  data_tree tree = data_tree::object();
  tree["format"] = index_format;
  tree["last"] = m.last;
  tree["mails"] = m.mails;
  tree["chunk"] = chunk_mails;
  tree["folder"] = chunks_per_folder;
  data_tree segments = data_tree::array();
  for (const segment_info& s : m.segments)
    segments.push_back(
        {{"name", s.name()}, {"first", s.first}, {"last", s.last}, {"mails", s.mails}});
  tree["segments"] = std::move(segments);
  write_whole_file(search_fd, manifest_temporary, json_text(tree) + "\n");
  if (renameat(search_fd, manifest_temporary, search_fd, manifest_name) != 0)
    err(1, "search: cannot replace '%s'", manifest_name);
}

// Removes `name` below `dir_fd` with everything in it; a missing one is
// nothing to do. Returns why it could not.
std::optional<job_failure> remove_tree(int dir_fd, const char* name) {
  const auto failed = [name](const char* what) {
    return job_failure{errno, alloc_format("search: cannot %s '%s'", what, name)};
  };
  if (unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return std::nullopt;
  if (errno != EISDIR && errno != EPERM) return failed("remove");
  const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed("open");
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const job_failure f = failed("read");
    close(fd);
    return f;
  }
  std::vector<std::string> entries;
  while (const dirent* e = readdir(dir))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
      entries.emplace_back(e->d_name);
  std::optional<job_failure> f;
  for (const std::string& e : entries)
    if ((f = remove_tree(dirfd(dir), e.c_str()))) break;
  closedir(dir);
  if (!f && unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) f = failed("remove");
  return f;
}

// Removes what the index does not use: everything when `keep` is null,
// else the segments it does not list and a half-written description, left
// by a run that stopped.
void remove_unused(int search_fd, const manifest* keep) {
  const int fd = dup(search_fd);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) err(1, "search: cannot read the search folder");
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) names.emplace_back(e->d_name);
  closedir(dir);
  for (const std::string& name : names) {
    if (name == "." || name == ".." || name == script_name) continue;
    const bool segment =
        !name.empty() && name.find_first_not_of("0123456789-") == std::string::npos;
    bool used = keep != nullptr && !segment && name != manifest_temporary;
    if (keep != nullptr && segment)
      used = std::any_of(keep->segments.begin(), keep->segments.end(),
                         [&](const segment_info& s) { return s.name() == name; });
    if (!used)
      if (const std::optional<job_failure> f = remove_tree(search_fd, name.c_str())) exit_with(*f);
  }
}

// The words of the mails of one segment, gathered in memory: each new word
// is appended to one arena and found again through an open-addressing
// table of word numbers, which costs far less per word of a mail than a
// map of strings. A small table of the words of the current mail, emptied
// per mail, answers for the words a mail repeats, so the large table (and
// the word's postings) is looked at once per word and mail. Each word's
// mails are kept as varints of (gap to the mail before) * 4 + field, a
// byte or two per mail and field, until the segment is written.
class segment_builder {
 public:
  explicit segment_builder(word_tokenizer& words)
      : words_(words), slots_(1 << 16), mail_slots_(1 << 10) {}

  void add(uint32_t doc, search_field field, std::string_view text) {
    if (!mail_open_ || doc != mail_doc_) start_mail(doc);
    const auto bit = static_cast<uint8_t>(1 << field);
    words_.words(text, [&](std::string_view word) {
      const uint64_t h = hash(word);
      mail_slot& m = in_mail(h, word);
      if ((m.fields & bit) != 0) return;  // this field of this mail has it already
      m.fields |= bit;
      gathered& g = gathered_[m.id];
      const size_t before = g.bytes.capacity();
      if (g.bytes.empty() || doc != g.last_doc) {
        put_varint(g.bytes, uint64_t{doc - g.last_doc} << 2 | field);
        g.last_doc = doc;
      } else {
        put_varint(g.bytes, field);
      }
      bytes_ += g.bytes.capacity() - before;
    });
  }
  void count_mail() { ++mails_; }

  int64_t mails() const { return mails_; }
  /// Writes the words gathered, in byte order, as the segment `name` in
  /// `form`, and empties the builder.
  void write(int search_fd, const std::string& name, segment_form form) {
    std::vector<uint32_t> order(gathered_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return word(a) < word(b); });
    segment_writer writer(search_fd, name, form);
    term_postings postings;
    std::string encoded;
    for (uint32_t i : order) {
      for (doc_list& d : postings.docs) d.clear();
      std::string_view in = gathered_[i].bytes;
      // Each entry that moves to a later mail starts one more of its mails.
      uint32_t docs = 0;
      uint64_t doc = 0, v;
      for (bool first = true; get_varint(in, v); first = false) {
        if (first || (v >> 2) != 0) ++docs;
        doc += v >> 2;
        postings.docs[v & 3].push_back(static_cast<uint32_t>(doc));
      }
      encoded.clear();
      encode_postings(encoded, postings);
      gathered_[i] = gathered();
      writer.add(word(i), docs, encoded);
    }
    writer.finish();
    // Emptied to the sizes they started with: the run's last block is
    // followed by the merges, which need the room.
    std::vector<slot>(1 << 16).swap(slots_);
    mail_open_ = false;  // its word numbers are gone
    std::string().swap(arena_);
    starts_.assign(1, 0);
    starts_.shrink_to_fit();
    std::vector<gathered>().swap(gathered_);
    bytes_ = 0;
    mails_ = 0;
  }

 private:
  struct slot {
    uint64_t hash = 0;
    uint32_t id = 0;  // word number + 1; 0 is a free slot
  };
  struct gathered {
    std::string bytes;
    uint32_t last_doc = 0;
  };
  // A word of the current mail: its word number and the fields of the mail
  // that hold it, valid while `generation` is the mail's.
  struct mail_slot {
    uint64_t hash = 0;
    uint32_t generation = 0;
    uint32_t id = 0;
    uint8_t fields = 0;
  };

  static uint64_t hash(std::string_view w) {
    // 8 bytes at a time, each mixed in by a multiply; the last 1 to 7 bytes
    // as two loads that may overlap, and the length.
    const auto* p = reinterpret_cast<const unsigned char*>(w.data());
    const size_t n = w.size();
    auto load32 = [](const unsigned char* q) {
      uint32_t v;
      std::memcpy(&v, q, 4);
      return uint64_t{v};
    };
    uint64_t h = 0x9E3779B97F4A7C15u ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t v;
      std::memcpy(&v, p + i, 8);
      h = (h ^ v) * 0xFF51AFD7ED558CCDu;
      h ^= h >> 32;
    }
    const size_t rest = n - i;
    uint64_t v = 0;
    if (rest >= 4)
      v = load32(p + i) << 32 | load32(p + n - 4);
    else if (rest > 0)
      v = uint64_t{p[i]} << 16 | uint64_t{p[i + rest / 2]} << 8 | p[n - 1];
    h = (h ^ v) * 0xC4CEB9FE1A85EC53u;
    return h ^ h >> 29;
  }

  void start_mail(uint32_t doc) {
    mail_open_ = true;
    mail_doc_ = doc;
    mail_words_ = 0;
    if (++mail_generation_ == 0) {  // after 2^32 mails: start the table afresh
      mail_slots_.assign(mail_slots_.size(), mail_slot{});
      mail_generation_ = 1;
    }
  }

  // The current mail's slot of `w`, taken for it (with no field yet) when
  // the mail had not had it.
  mail_slot& in_mail(uint64_t h, std::string_view w) {
    const size_t mask = mail_slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      mail_slot& m = mail_slots_[i];
      if (m.generation != mail_generation_) {
        m = {h, mail_generation_, find_or_add(h, w), 0};
        if (++mail_words_ * 2 > mail_slots_.size()) return grow_mail(i);
        return m;
      }
      if (m.hash == h && word(m.id) == w) return m;
    }
  }

  // Doubles the mail's table; returns the new place of the slot at `kept`.
  mail_slot& grow_mail(size_t kept) {
    const mail_slot moved = mail_slots_[kept];
    std::vector<mail_slot> old(mail_slots_.size() * 2);
    old.swap(mail_slots_);
    const size_t mask = mail_slots_.size() - 1;
    mail_slot* at = nullptr;
    for (const mail_slot& m : old) {
      if (m.generation != mail_generation_) continue;
      size_t i = m.hash & mask;
      while (mail_slots_[i].generation == mail_generation_) i = (i + 1) & mask;
      mail_slots_[i] = m;
      if (m.hash == moved.hash && m.id == moved.id) at = &mail_slots_[i];
    }
    return *at;
  }

  std::string_view word(uint32_t id) const {
    return std::string_view(arena_).substr(starts_[id], starts_[id + 1] - starts_[id]);
  }

  uint32_t find_or_add(uint64_t h, std::string_view w) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      slot& s = slots_[i];
      if (s.id == 0) {
        const auto id = static_cast<uint32_t>(gathered_.size());
        s = {h, id + 1};
        arena_.append(w);
        starts_.push_back(arena_.size());
        gathered_.emplace_back();
        if (gathered_.size() * 2 > slots_.size()) grow();
        return id;
      }
      if (s.hash == h && word(s.id - 1) == w) return s.id - 1;
    }
  }

  void grow() {
    std::vector<slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const slot& s : old) {
      if (s.id == 0) continue;
      size_t i = s.hash & mask;
      while (slots_[i].id != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  word_tokenizer& words_;
  std::vector<slot> slots_;
  std::string arena_;
  std::vector<size_t> starts_{0};  // word i is arena_[starts_[i], starts_[i + 1])
  std::vector<gathered> gathered_;
  std::vector<mail_slot> mail_slots_;  // the current mail's words
  uint32_t mail_generation_ = 0;
  bool mail_open_ = false;  // mail_doc_'s words are in mail_slots_
  uint32_t mail_doc_ = 0;
  size_t mail_words_ = 0;
  size_t bytes_ = 0;  // heap bytes of the gathered postings
  int64_t mails_ = 0;
};

// Rewrites the files of result data that hold any of `chunks`, from the
// database.
void write_result_chunks(sqlite3* db, int search_fd, const std::vector<int64_t>& chunks) {
  if (chunks.empty()) return;
  mkdirat(search_fd, "meta", 0755);  // usually there already; a failure shows below
  sqlite_stmt rows;
  prepare_or_die(rows, db, search_results_sql, "Invalid sql: %s");
  int64_t folder = -1;
  for (int64_t c : chunks) {
    if (c / chunks_per_folder != folder) {
      folder = c / chunks_per_folder;
      mkdirat(search_fd, alloc_format("meta/%" PRId64, folder).c_str(), 0755);
    }
    rows.bind_int64(1, c * chunk_mails);
    rows.bind_int64(2, c * chunk_mails + chunk_mails - 1);
    data_tree list = data_tree::array();
    while (rows.step() == SQLITE_ROW) {
      const int64_t idx = rows.column_int64(0);
      const int64_t seconds = rows.column_int64(3);
      list.push_back({idx, month_folder(seconds) + "/" + page_stem(idx),
                      shown_utf8(rows.column_text_or_empty(1)),
                      shown_utf8(rows.column_text_or_empty(2)),
                      format_stored_time(seconds, "%a, %d %b %Y")});
    }
    rows.reset();
    const std::string name = alloc_format("meta/%" PRId64 "/%" PRId64 ".json", folder, c);
    write_whole_file(search_fd, name.c_str(), json_text(list) + "\n");
  }
}

// Writes the script unless the site holds it already, byte for byte.
void write_script(int search_fd) {
  const file_map old = map_file_at(search_fd, script_name, empty_file::empty_text);
  if (old.failed == file_map::none && old.view() == search_script()) return;
  write_whole_file(search_fd, script_name, search_script());
}

// What the index takes in of one mail: its number, its subject, its sender
// and the text its page shows (none when its page shows none).
struct mail_words {
  uint32_t doc = 0;
  std::string subject;
  std::string sender;
  std::optional<std::string> body;

  size_t bytes() const { return subject.size() + sender.size() + (body ? body->size() : 0); }
};

// The segments of the index: the words of the mails taken in, gathered and
// written a block at a time, and merged at the end. All of it runs in the
// jobs of the index's thread, beside the pages, so a failure is thrown
// (job_err) and ends the run on the run's thread.
struct segment_side {
  int search_fd = -1;
  std::vector<segment_info> final_layout;  // the segments the index lists at the end
  std::map<std::string, segment_info> present;  // segments on disk, by name
  int64_t first = 1;  // the first number of the block being gathered
  // The newest mails' segment of the last run, which fills no block: its
  // mails start the block being gathered, and its words join the new ones
  // when the block is written, instead of being gathered again.
  std::optional<segment_info> tail;
  word_tokenizer words;
  segment_builder builder;
  std::vector<segment_info> made;  // final_layout's segments, once made

  explicit segment_side(sqlite3* db) : words(db), builder(words) {}

  void take(const mail_words& m) {
    while (m.doc >= first + block_mails) flush(first + block_mails - 1);
    builder.count_mail();
    builder.add(m.doc, subject_field, m.subject);
    builder.add(m.doc, sender_field, m.sender);
    if (m.body) builder.add(m.doc, body_field, *m.body);
  }

  // Writes the blocks up to mail `last` and the newest mails' segment,
  // then makes every segment of the final layout.
  void complete(int64_t last) {
    while (first + block_mails - 1 <= last) flush(first + block_mails - 1);
    if (first <= last) flush(last);
    for (const segment_info& seg : final_layout) made.push_back(make(seg));
  }

  // Whether the index lists `seg` at the end of the run; any other segment
  // the run writes is merged into a larger one and removed.
  bool listed(const segment_info& seg) const {
    return std::any_of(final_layout.begin(), final_layout.end(), [&](const segment_info& s) {
      return s.first == seg.first && s.last == seg.last;
    });
  }
  static segment_form form_of(bool listed) {
    return listed ? segment_form::shards : segment_form::scratch;
  }

  // Writes the words gathered as the segment of the numbers from `first`
  // up to `last` (a block of no mail is a segment of no word), with those
  // of the last run's newest mails when they start it.
  void flush(int64_t last) {
    segment_info seg{first, last, builder.mails()};
    if (tail) {
      // The same words and postings as one segment gathered at once: a
      // merge joins each word's mails in order and encodes them anew.
      const segment_info rest{tail->last + 1, last, seg.mails};
      builder.write(search_fd, rest.name(), segment_form::scratch);
      present[rest.name()] = rest;
      merge_segments(search_fd, seg.name(), {tail->name(), rest.name()}, form_of(listed(seg)));
      seg.mails += tail->mails;
      tail.reset();
    } else {
      builder.write(search_fd, seg.name(), form_of(listed(seg)));
    }
    present[seg.name()] = seg;
    first = last + 1;
  }

  // Makes the segment `seg` of the layout from the four blocks of the size
  // below, made first when missing.
  const segment_info& make(segment_info seg) {
    if (const auto it = present.find(seg.name()); it != present.end()) return it->second;
    const int64_t size = seg.last - seg.first + 1;
    if (size <= block_mails) job_errx("search: the segment %s was not written", seg.name().c_str());
    std::vector<std::string> parts;
    for (int64_t start = seg.first; start <= seg.last; start += size / merge_factor) {
      const segment_info& part = make({start, start + size / merge_factor - 1, 0});
      parts.push_back(part.name());
      seg.mails += part.mails;
    }
    merge_segments(search_fd, seg.name(), parts, form_of(listed(seg)));
    return present[seg.name()] = seg;
  }
};

// Mails wait for the index's thread with at most this many bytes of text.
constexpr size_t waiting_text_limit = 1 << 20;

}  // namespace

struct search_index::state {
  sqlite3* db;
  int archive_fd;
  page_renderer& pages;
  unique_fd search_fd;
  manifest m;
  bool had_manifest = false;
  int64_t last_mail = 0;  // the highest number stored
  int64_t next = 1;       // the lowest number not yet taken in
  bool completing = false;  // complete() was called: no more mails come
  std::vector<int64_t> chunks;
  sqlite_stmt one;    // one mail's row
  sqlite_stmt range;  // the rows of a span of numbers
  raw_mail raw;  // the raw mails it reads itself, one after another
  // Once the first mail is taken in, used only by the jobs of `thread`
  // until it has been waited for.
  segment_side segments;
  keyed_workers thread;  // last: its jobs use the members above

  state(sqlite3* db_, int archive_fd_, page_renderer& pages_)
      : db(db_),
        archive_fd(archive_fd_),
        pages(pages_),
        segments(db_),
        thread(spare_processors(1), 256, waiting_text_limit) {}

  // Takes in the mail of the current row of `row`, with `body` when its
  // page's text is known (`body_known`: a null `body` is no text), else
  // with the text read from the raw mail. Its words are gathered on the
  // index's thread.
  void take(const sqlite_stmt& row, bool body_known, const std::string_view* body) {
    const int64_t idx = row.column_int64(0);
    if (idx > UINT32_MAX) {
      warnx("search: mail %" PRId64 " is numbered too high to be searched", idx);
      return;
    }
    mail_words words;
    words.doc = static_cast<uint32_t>(idx);
    words.subject.assign(row.column_text_or_empty(3));
    words.sender.assign(row.column_text_or_empty(1));
    words.sender += ' ';
    words.sender += row.column_text_or_empty(2);
    if (body_known) {
      if (body != nullptr) words.body.emplace(*body);
    } else {
      // Decoded here: the charset converters serve one thread.
      read_raw_mail(archive_fd, idx, raw);
      if (raw.file.failed == file_map::none) words.body = mail_text(raw.file.view());
    }
    if (const std::optional<job_failure> f = thread.failure()) exit_with(*f);
    const size_t bytes = words.bytes();
    thread.submit(
        0,
        [this, words = std::move(words)]() -> std::optional<job_failure> {
          segments.take(words);
          return std::nullopt;
        },
        bytes);
    if (chunks.empty() || chunks.back() != idx / chunk_mails) chunks.push_back(idx / chunk_mails);
  }

  // Whether the index lacks mails, so that its newest segments are written.
  bool due() const { return m.last < last_mail || !had_manifest; }

  // Takes in the mails numbered `next` to `last`, reading them itself.
  void take_up_to(int64_t last) {
    if (last < next) return;
    range.bind_int64(1, next);
    range.bind_int64(2, last);
    while (range.step() == SQLITE_ROW) take(range, false, nullptr);
    range.reset();
    next = last + 1;
  }
};

search_index::search_index(sqlite3* db, int archive_fd, page_renderer& pages, bool rebuild) {
  const run_dirs& dirs = pages.dirs();
  // A site without a search page keeps no index; a template that is no
  // regular file (a FIFO would block) ends the run before a page is touched.
  struct stat st;
  if (fstatat(dirs.templates_fd, "search.tpl", &st, 0) != 0) {
    if (errno == ENOENT) return;
    err(1, "Impossible to open template 'search.tpl'");
  }
  if (!S_ISREG(st.st_mode)) errx(1, "Impossible to open template 'search.tpl': not a regular file");
  state_ = std::make_unique<state>(db, archive_fd, pages);
  state& s = *state_;
  if (mkdirat(dirs.output_fd, "search", 0755) != 0 && errno != EEXIST)
    err(1, "search: cannot create the search folder");
  s.search_fd.reset(openat(dirs.output_fd, "search", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!s.search_fd) err(1, "search: cannot open the search folder");
  prepare_or_die(s.one, db, search_mail_sql, "Invalid sql: %s");
  prepare_or_die(s.range, db, search_mails_sql, "Invalid sql: %s");

  sqlite_stmt last;
  prepare_or_die(last, db, last_mail_sql, "Invalid sql: %s");
  s.last_mail = last.step() == SQLITE_ROW ? last.column_int64(0) : 0;
  s.segments.search_fd = s.search_fd.get();
  s.segments.final_layout = layout(s.last_mail);

  std::optional<manifest> m;
  if (!rebuild) m = read_manifest(s.search_fd.get());
  // An index of mails that the database no longer holds is built again.
  if (m && m->last > s.last_mail) m.reset();
  remove_unused(s.search_fd.get(), m ? &*m : nullptr);
  s.had_manifest = m.has_value();
  if (m) s.m = std::move(*m);
  // The blocks the index holds stay. The newest mails' segment, which
  // fills no block, starts the block that the new mails go on with: read
  // back when it is written, or gathered again when it cannot be read.
  s.next = 1;
  for (const segment_info& seg : s.m.segments) {
    s.segments.present[seg.name()] = seg;
    if (seg.last - seg.first + 1 >= block_mails) s.next = seg.last + 1;
  }
  s.segments.first = s.next;
  if (!s.m.segments.empty()) {
    const segment_info& newest = s.m.segments.back();
    if (newest.first == s.next && newest.last == s.m.last &&
        faccessat(s.search_fd.get(), (newest.name() + "/keys").c_str(), R_OK, 0) == 0) {
      s.segments.tail = newest;
      s.next = newest.last + 1;
    }
  }
}

search_index::~search_index() = default;

void search_index::take_body(int64_t idx, const std::string_view* body) {
  if (!state_ || state_->completing || idx < state_->next || idx > state_->last_mail) return;
  state& s = *state_;
  s.take_up_to(idx - 1);
  s.one.bind_int64(1, idx);
  if (s.one.step() == SQLITE_ROW) s.take(s.one, true, body);
  s.one.reset();
  s.next = idx + 1;
}

void search_index::complete() {
  if (!state_ || state_->completing) return;
  state& s = *state_;
  s.completing = true;
  if (!s.due()) return;
  s.take_up_to(s.last_mail);
  s.thread.submit(0, [&segments = s.segments, last = s.last_mail]() -> std::optional<job_failure> {
    segments.complete(last);
    return std::nullopt;
  });
  s.thread.start_queued();
}

void search_index::finish(const list_context& list) {
  if (!state_) return;
  complete();
  state& s = *state_;
  const int search_fd = s.search_fd.get();
  if (s.due()) {
    if (const std::optional<job_failure> f = s.thread.wait()) exit_with(*f);
    write_result_chunks(s.db, search_fd, s.chunks);
    manifest next;
    next.last = s.last_mail;
    next.segments = s.segments.made;
    for (const segment_info& seg : next.segments) next.mails += seg.mails;
    write_manifest(search_fd, next);
    // The segments that the index no longer lists go on a writing thread,
    // beside the pages still to come: a replaced one has hundreds of files.
    for (const auto& present : s.segments.present) {
      const std::string& name = present.first;
      if (std::any_of(next.segments.begin(), next.segments.end(),
                      [&](const segment_info& t) { return t.name() == name; }))
        continue;
      s.pages.write_after("search/" + name + "/", [name](int output_fd) {
        const unique_fd search(openat(output_fd, "search", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!search) return std::optional<job_failure>({errno, "search: cannot open the search folder"});
        return remove_tree(search.get(), name.c_str());
      });
    }
  }
  write_script(search_fd);

  data_tree page = data_tree::object();
  if (list.list_address) page["mailinglist"] = *list.list_address;
  if (list.description) page["description"] = *list.description;
  s.pages.render(std::move(page), "search.tpl", "search.html");
  state_.reset();  // its statements go before the connection closes
}
