#pragma once
// The search index's posting sets: for each word, the mails whose subject,
// sender, body or searched attachments hold it. A set is written in whichever of two forms is
// smaller: a list of gaps between mail numbers (varints), or a bitmap over
// the span from its first mail to its last, so that a word found in most
// mails costs one bit per mail. The browser's script decodes the same
// bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Mail numbers in ascending order, without repeats.
using doc_list = std::vector<uint32_t>;

/// The texts of a mail that the search knows apart.
enum search_field { subject_field, sender_field, body_field, attachment_field, field_count };

/// Where one word occurs, per field.
struct term_postings {
  doc_list docs[field_count];
};

/// Appends `v` as a little-endian base-128 varint.
void put_varint(std::string& out, uint64_t v);

/// Reads a varint from the front of `in` and removes it. Returns false (and
/// leaves `in` empty) when the bytes end inside it or it exceeds 64 bits.
bool get_varint(std::string_view& in, uint64_t& v);

/// Appends the encoded postings of one word: a varint of the fields that
/// hold it (bit 1 << field), then for each of them in order a varint
/// header (payload length * 2 + form) and its payload.
void encode_postings(std::string& out, const term_postings& postings);

/// Reads postings written by encode_postings from the front of `in`,
/// appending each field's mails to `into` (so segments read in the order
/// of their mail numbers join into one ascending set). Returns false on
/// malformed bytes.
bool decode_postings(std::string_view& in, term_postings& into);

/// The number of mails holding the word in any field.
uint32_t distinct_docs(const term_postings& postings);
