/*
 * Packs the sorted mail numbers of a word into bytes and reads them back. encode_postings writes a
 * mask of the fields in use and lets encode_set write each non-empty one; decode_postings walks
 * the same order and appends to the caller's lists. Both rest on the varint pair, whose reader
 * consumes its input, so that each decoder leaves the view at the start of what follows.
 */
#include "pages/search/postings.h"

#include <algorithm>

namespace {

enum set_form : uint64_t { gap_list = 0, bitmap = 1 };

size_t varint_size(uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// Needs ascending numbers. Mails 1 to 16 take 16 bytes as gaps but 3 as a bitmap (one for the
// first number, two for 16 bits), so the header is 3 * 2 + 1 = 7 and the set is 07 01 ff ff.
void encode_set(std::string& out, const doc_list& docs) {
  if (docs.empty()) {
    out += '\0';
    return;
  }
  // The sizes of both forms first, then the smaller written straight out.
  size_t gaps = 0;
  uint32_t previous = 0;
  for (uint32_t d : docs) {
    gaps += varint_size(d - previous);
    previous = d;
  }
  // Widened before the subtraction, so that adding 1 cannot wrap at 32 bits.
  const uint64_t span = static_cast<uint64_t>(docs.back()) - docs.front() + 1;
  const size_t start = varint_size(docs.front());
  const size_t bits = start + (span + 7) / 8;
  // On equal sizes the gap list is taken.
  if (bits < gaps) {
    put_varint(out, bits << 1 | bitmap);
    put_varint(out, docs.front());
    const size_t at = out.size();
    out.resize(at + (span + 7) / 8, '\0');
    for (uint32_t d : docs) {
      const uint64_t i = d - docs.front();
      out[at + i / 8] = static_cast<char>(out[at + i / 8] | (1 << (i % 8)));
    }
  } else {
    put_varint(out, gaps << 1 | gap_list);
    // Counting from 0 makes the first gap the first mail number itself.
    previous = 0;
    for (uint32_t d : docs) {
      put_varint(out, d - previous);
      previous = d;
    }
  }
}

// On false, `docs` may already hold some of the set's mails.
bool decode_set(std::string_view& in, doc_list& docs) {
  uint64_t header;
  if (!get_varint(in, header)) return false;
  const uint64_t length = header >> 1;
  if (length > in.size()) return false;
  std::string_view payload = in.substr(0, length);
  // The payload is cut off by its length first, so decoding cannot run into the next set.
  in.remove_prefix(length);
  if ((header & 1) == gap_list) {
    uint64_t doc = 0;
    while (!payload.empty()) {
      uint64_t gap;
      if (!get_varint(payload, gap)) return false;
      doc += gap;
      if (doc > UINT32_MAX) return false;
      docs.push_back(static_cast<uint32_t>(doc));
    }
    return true;
  }
  uint64_t first;
  if (!get_varint(payload, first)) return false;
  for (size_t i = 0; i < payload.size(); ++i) {
    const auto byte = static_cast<unsigned char>(payload[i]);
    for (int bit = 0; bit < 8; ++bit) {
      if ((byte >> bit & 1) == 0) continue;
      const uint64_t doc = first + i * 8 + static_cast<uint64_t>(bit);
      if (doc > UINT32_MAX) return false;
      docs.push_back(static_cast<uint32_t>(doc));
    }
  }
  return true;
}

}  // namespace

// Low 7 bits first, the high bit marking that more follow: 300 becomes ac 02.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

bool get_varint(std::string_view& in, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  in = {};
  return false;
}

void encode_postings(std::string& out, const term_postings& postings) {
  unsigned fields = 0;
  for (int f = 0; f < field_count; ++f)
    if (!postings.docs[f].empty()) fields |= 1u << f;
  put_varint(out, fields);
  for (const doc_list& docs : postings.docs)
    if (!docs.empty()) encode_set(out, docs);
}

bool decode_postings(std::string_view& in, term_postings& into) {
  uint64_t fields;
  // A bit beyond the known fields is refused, as nothing here could tell what its set means.
  if (!get_varint(in, fields) || fields >> field_count != 0) return false;
  for (int f = 0; f < field_count; ++f)
    if ((fields >> f & 1) != 0 && !decode_set(in, into.docs[f])) return false;
  return true;
}

uint32_t distinct_docs(const term_postings& postings) {
  // A word in one field only (most words) holds as many mails as it lists.
  int filled = 0;
  size_t total = 0;
  for (const doc_list& docs : postings.docs) {
    filled += !docs.empty();
    total += docs.size();
  }
  if (filled <= 1) return static_cast<uint32_t>(total);
  // Else a walk over the three ascending lists at once, taking the
  // smallest mail number each step.
  size_t at[field_count] = {};
  uint32_t count = 0;
  for (;;) {
    // Mail numbers have 32 bits, so this value can only mean that each list is used up.
    uint64_t least = UINT64_MAX;
    for (int f = 0; f < field_count; ++f)
      if (at[f] < postings.docs[f].size())
        least = std::min<uint64_t>(least, postings.docs[f][at[f]]);
    if (least == UINT64_MAX) return count;
    ++count;
    // Each list standing at this mail moves on, so {2, 5} and {5, 9} count 3 mails, not 4.
    for (int f = 0; f < field_count; ++f)
      if (at[f] < postings.docs[f].size() && postings.docs[f][at[f]] == least) ++at[f];
  }
}
