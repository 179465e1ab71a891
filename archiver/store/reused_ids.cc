#include <err.h>

#include <cinttypes>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "mailparse/mailparse.h"
#include "store/store.h"
#include "store/store_sql.h"

namespace {

// 64-bit FNV-1a: stable across builds, which a stored hash must be. Equal
// hashes are only a hint; the bodies are compared before a mail counts as
// a copy, so a crafted collision costs a comparison and nothing else.
int64_t hash_body(std::string_view body) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : body) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return static_cast<int64_t>(h);
}

}  // namespace

reused_ids::reused_ids(sqlite3* db, int archive_fd) : db_(db), archive_fd_(archive_fd) {
  prepare_or_die(by_id_, db, reused_by_id_sql);
  prepare_or_die(same_hash_, db, reused_same_hash_sql);
  prepare_or_die(insert_, db, reused_insert_sql);
}

bool reused_ids::same_mail(int64_t stored, const parsed_mail& mail, std::string_view body) const {
  const std::string name = alloc_format("%" PRId64, stored);
  const file_map map = map_file_at(archive_fd_, name.c_str(), empty_file::failure);
  if (map.failed != file_map::none) return false;
  const std::optional<header_bounds> bounds = find_header_bounds(map.view());
  if (!bounds || map.view().substr(bounds->body_start) != body) return false;
  // A redelivery adds headers (Received:, a list's own) but keeps these; a
  // reply or a "+1" under a reused id, however short its body, does not.
  parsed_mail head;
  read_header_block(map.view(), bounds->header_end, resent_header_table, head, nullptr);
  return head.name == mail.name && head.email == mail.email && head.subject == mail.subject &&
         head.date == mail.date;
}

id_verdict reused_ids::check(int64_t n, const parsed_mail& mail,
                             const std::function<std::string_view()>& read_body) {
  id_verdict verdict;
  const std::optional<std::string>& msgid = mail.msgid;
  if (!msgid) return verdict;
  by_id_.bind_text(1, msgid->c_str());
  if (by_id_.step() == SQLITE_ROW) verdict.first = by_id_.column_int64(0);
  by_id_.reset();
  if (verdict.first == 0) return verdict;

  const std::string_view body = read_body();
  verdict.body_hash = hash_body(body);
  if (same_mail(verdict.first, mail, body)) {
    verdict.repeats = verdict.first;
    return verdict;
  }
  same_hash_.bind_int64(1, verdict.first);
  same_hash_.bind_int64(2, verdict.body_hash);
  while (verdict.repeats == 0 && same_hash_.step() == SQLITE_ROW) {
    const int64_t candidate = same_hash_.column_int64(0);
    if (same_mail(candidate, mail, body)) verdict.repeats = candidate;
  }
  same_hash_.reset();
  if (verdict.repeats == 0) verdict.stored_id = alloc_format("%s <%" PRId64 ">", msgid->c_str(), n);
  return verdict;
}

void reused_ids::record(int64_t n, const id_verdict& verdict) {
  if (verdict.first == 0) return;
  insert_.bind_int64(1, n);
  insert_.bind_int64(2, verdict.first);
  insert_.bind_int64(3, verdict.body_hash);
  if (verdict.repeats != 0)
    insert_.bind_int64(4, verdict.repeats);
  else
    insert_.bind_text(4, nullptr);
  if (insert_.step() != SQLITE_DONE) errx(1, "Invalid sql: %s", sqlite3_errmsg(db_));
  insert_.reset();
}
