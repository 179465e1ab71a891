#include "pages/search/segment_builder.h"

#include <algorithm>
#include <cstring>

#include "base/keyed_workers.h"

namespace {

// The slots of the tables of words and of the mail's words as they start,
// and again after each write.
constexpr size_t first_slots = 1 << 14;
constexpr size_t first_mail_slots = 1 << 10;

}  // namespace

segment_builder::segment_builder(word_tokenizer& words)
    : words_(words), slots_(first_slots), mail_slots_(first_mail_slots) {}

void segment_builder::add(uint32_t doc, search_field field, std::string_view text) {
  if (!mail_open_ || doc != mail_doc_) start_mail(doc);
  if (records_ == 0) first_doc_ = doc;
  // pair_ holds the pair mark, the word before and a space while the word
  // before is one the index takes in.
  bool after_word = false;
  words_.words(text, [&](std::string_view word) {
    if (word.size() > max_word_bytes) {
      after_word = false;  // no pair spans a word left out
      return;
    }
    take(doc, field, word);
    if (after_word) {
      const size_t kept = pair_.size();
      pair_ += word;
      take(doc, field, pair_);
      pair_.resize(kept);
    }
    pair_.assign(1, pair_mark);
    pair_ += word;
    pair_ += ' ';
    after_word = true;
  });
}

void segment_builder::take(uint32_t doc, search_field field, std::string_view term) {
  const auto bit = static_cast<uint8_t>(1 << field);
  const uint64_t h = hash(term);
  mail_slot* seen = in_mail(h, term);
  // Not taken: the mail has its most terms. Else taken already when this
  // field of this mail had it.
  if (seen == nullptr || (seen->fields & bit) != 0) return;
  seen->fields |= bit;
  gathered& g = record(seen->id);
  if (!g.started) g.last_doc = first_doc_;
  if (!g.started || doc != g.last_doc) {
    append(g, uint64_t{doc - g.last_doc} << 2 | field);
    g.last_doc = doc;
  } else {
    append(g, field);
  }
}

namespace {

// The bytes of a slice of each level, its last 4 the place of the next.
constexpr uint8_t top_level = 9;
constexpr uint32_t slice_bytes(uint8_t level) { return 8u << level; }

}  // namespace

// Appends `v` as put_varint does to the word's slices.
void segment_builder::append(gathered& g, uint64_t v) {
  do {
    if (g.room == 0) new_slice(g);
    const auto byte = static_cast<unsigned char>(v & 0x7F);
    v >>= 7;
    *pool_at(g.at++) = v != 0 ? byte | 0x80 : byte;
    --g.room;
  } while (v != 0);
}

// The place of `size` more bytes of the pool (at most piece_bytes).
uint32_t segment_builder::pool_take(uint32_t size) {
  if (pool_used_ + size > piece_bytes) {
    if (pieces_.size() >= UINT32_MAX / piece_bytes)
      job_errx("search: the words of one block pass 4 GB");
    pieces_.push_back(std::make_unique_for_overwrite<unsigned char[]>(piece_bytes));
    pool_used_ = 0;
  }
  const auto offset = static_cast<uint32_t>((pieces_.size() - 1) * piece_bytes + pool_used_);
  pool_used_ += size;
  return offset;
}

void segment_builder::new_slice(gathered& g) {
  const uint8_t level = !g.started ? 0 : std::min<uint8_t>(g.level + 1, top_level);
  const uint32_t size = slice_bytes(level);
  const uint32_t offset = pool_take(size);
  if (!g.started) {
    g.first = offset;
    g.started = true;
  } else {
    std::memcpy(pool_at(g.at), &offset, 4);
  }
  g.level = level;
  g.at = offset;
  g.room = static_cast<uint16_t>(size - 4);
}

// The word's bytes, one slice after another, into `out`.
void segment_builder::read_back(const gathered& g, std::string& out) const {
  out.clear();
  uint32_t at = g.first;
  for (uint8_t level = 0;; level = std::min<uint8_t>(level + 1, top_level)) {
    // The last slice is the one that holds the place being filled.
    const uint32_t end = at + slice_bytes(level) - 4;
    if (at <= g.at && g.at <= end) {
      out.append(reinterpret_cast<const char*>(pool_at(at)), g.at - at);
      return;
    }
    out.append(reinterpret_cast<const char*>(pool_at(at)), end - at);
    std::memcpy(&at, pool_at(end), 4);
  }
}

void segment_builder::write(int search_fd, const std::string& name, segment_form form) {
  std::vector<uint32_t> order(records_);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return word(a) < word(b); });
  segment_writer writer(search_fd, name, form);
  term_postings postings;
  std::string encoded, bytes;
  for (uint32_t i : order) {
    for (doc_list& d : postings.docs) d.clear();
    read_back(record(i), bytes);
    std::string_view in = bytes;
    // Each entry that moves to a later mail starts one more of its mails.
    uint32_t docs = 0;
    uint64_t doc = first_doc_, v;
    for (bool first = true; get_varint(in, v); first = false) {
      if (first || (v >> 2) != 0) ++docs;
      doc += v >> 2;
      postings.docs[v & 3].push_back(static_cast<uint32_t>(doc));
    }
    encoded.clear();
    encode_postings(encoded, postings);
    writer.add(word(i), docs, encoded);
  }
  writer.finish();
  // Emptied to the sizes they started with: the run's last block is
  // followed by the merges, which need the room.
  std::vector<word_slot>(first_slots).swap(slots_);
  std::vector<mail_slot>(first_mail_slots).swap(mail_slots_);
  mail_open_ = false;  // its word numbers are gone
  std::vector<std::unique_ptr<gathered[]>>().swap(record_pieces_);
  records_ = 0;
  std::vector<std::unique_ptr<unsigned char[]>>().swap(pieces_);
  pool_used_ = piece_bytes;
  mails_ = 0;
}

size_t segment_builder::bytes() const {
  return slots_.capacity() * sizeof(word_slot) +
         record_pieces_.size() * records_per_piece * sizeof(gathered) +
         pieces_.size() * piece_bytes + mail_slots_.capacity() * sizeof(mail_slot);
}

uint64_t segment_builder::hash(std::string_view w) {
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

void segment_builder::start_mail(uint32_t doc) {
  mail_open_ = true;
  mail_doc_ = doc;
  mail_words_ = 0;
  if (++mail_generation_ == 0) {  // after 2^32 mails: start the table afresh
    mail_slots_.assign(mail_slots_.size(), mail_slot{});
    mail_generation_ = 1;
  }
}

// The current mail's slot of `w`, taken for it (with no field yet) when the
// mail had not had it; null when it had not and has its most terms.
segment_builder::mail_slot* segment_builder::in_mail(uint64_t h, std::string_view w) {
  const size_t mask = mail_slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    mail_slot& slot = mail_slots_[i];
    if (slot.generation != mail_generation_) {
      if (mail_words_ == max_mail_terms) return nullptr;
      slot = {h, mail_generation_, find_or_add(h, w), 0};
      if (++mail_words_ * 2 > mail_slots_.size()) return &grow_mail(i);
      return &slot;
    }
    if (slot.hash == h && word(slot.id) == w) return &slot;
  }
}

// Doubles the mail's table; returns the new place of the slot at `kept`.
segment_builder::mail_slot& segment_builder::grow_mail(size_t kept) {
  const mail_slot moved = mail_slots_[kept];
  std::vector<mail_slot> old(mail_slots_.size() * 2);
  old.swap(mail_slots_);
  const size_t mask = mail_slots_.size() - 1;
  mail_slot* at = nullptr;
  for (const mail_slot& slot : old) {
    if (slot.generation != mail_generation_) continue;
    size_t i = slot.hash & mask;
    while (mail_slots_[i].generation == mail_generation_) i = (i + 1) & mask;
    mail_slots_[i] = slot;
    if (slot.hash == moved.hash && slot.id == moved.id) at = &mail_slots_[i];
  }
  return *at;
}

uint32_t segment_builder::find_or_add(uint64_t h, std::string_view w) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    word_slot& slot = slots_[i];
    if (slot.id == 0) {
      const uint32_t id = records_++;
      slot = {static_cast<uint32_t>(h), id + 1};
      if (id % records_per_piece == 0)
        record_pieces_.push_back(std::make_unique<gathered[]>(records_per_piece));
      // Its length in a byte: a pair of the longest words is far shorter.
      static_assert(2 * max_word_bytes + 2 < 256);
      const uint32_t at = pool_take(static_cast<uint32_t>(w.size() + 1));
      *pool_at(at) = static_cast<unsigned char>(w.size());
      std::memcpy(pool_at(at + 1), w.data(), w.size());
      record(id) = {.word = at};
      if (uint64_t{records_} * 4 > slots_.size() * 3) grow();
      return id;
    }
    if (slot.hash == static_cast<uint32_t>(h) && word(slot.id - 1) == w) return slot.id - 1;
  }
}

void segment_builder::grow() {
  std::vector<word_slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const word_slot& slot : old) {
    if (slot.id == 0) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].id != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}
