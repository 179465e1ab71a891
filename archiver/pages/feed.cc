/*
 * Writes the list's feed from its newest mails. write_feed reads their rows from the database in
 * one read transaction, maps each mail's raw file for its text, and hands a tree of cleaned
 * strings to the page renderer and the feed's template. The helpers before it keep no state
 * between calls: they shorten and clean text so that it is well-formed UTF-8, turn stored times
 * into instants, and derive ids that stay the same from run to run. feed_time also depends on the
 * process's time zone.
 */
#include "pages/feed.h"

#include <errno.h>
#include <fcntl.h>
#include <nettle/sha1.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <optional>
#include <utility>

#include "base/alloc_format.h"
#include "base/mapped_file.h"
#include "base/sqlite.h"
#include "base/stored_time.h"
#include "base/utf8.h"
#include "pages/mail_links.h"
#include "pages/mail_page.h"
#include "pages/page_names.h"
#include "pages/page_sql.h"
#include "pages/page_tree.h"
#include "pages/pages.h"
#include "pages/permalink.h"
#include "pages/read_transaction.h"

namespace {

constexpr int feed_entries = 50;
constexpr size_t summary_limit = 300;

bool blank(unsigned char c) { return c <= 0x20 || c == 0x7f; }

// Appends the non-ASCII sequence that `rest` starts with, or U+FFFD in place
// of an ill-formed one and of a noncharacter (U+FFFE and U+FFFF are no XML
// characters, and no page holds a noncharacter); returns its length.
size_t append_shown_sequence(std::string& out, std::string_view rest) {
  const utf8_sequence seq = read_utf8_sequence(rest);
  const std::string_view bytes = rest.substr(0, seq.length);
  out.append(seq.valid && !is_noncharacter(bytes) ? bytes : replacement_character);
  return seq.length;
}

}  // namespace

// Joins the text into one line of at most `limit` bytes, plus the three of the ellipsis when it
// was cut.
std::string feed_line(std::string_view text, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 4);
  bool space = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (blank(c)) {
      // A blank is only remembered here and written once a visible character follows, so runs
      // shrink to one space and blanks at either end vanish.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // The loop adds one itself, hence the - 1.
    i += append_shown_sequence(out, text.substr(i)) - 1;
    if (out.size() > limit && out.size() - limit > 4) break;  // enough to know it is cut
  }
  if (out.size() <= limit) return out;
  // out is longer than limit, so out[cut] exists. Stepping back over continuation bytes keeps a
  // character whole: if one fills bytes 299 and 300 and the limit is 300, the cut moves to 299.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
  const size_t word = out.rfind(' ', cut);
  // A space in the first half is ignored, as one very long word would otherwise cost most of the
  // line.
  if (word != std::string::npos && word >= limit / 2) cut = word;
  out.resize(cut);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "…";
}

std::string feed_content(std::string_view text, std::string_view href) {
  std::string out;
  out.reserve(std::min(text.size(), content_limit) + 4);
  // Stops as soon as out passes the limit; that excess is also what tells below that the text has
  // to be cut.
  for (size_t i = 0; i < text.size() && out.size() <= content_limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
      out += static_cast<char>(c);
      continue;
    }
    if (c < 0x80) {  // a control character
      out.append(replacement_character);
      continue;
    }
    i += append_shown_sequence(out, text.substr(i)) - 1;
  }
  if (out.size() <= content_limit) return out;
  size_t cut = content_limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
  const size_t line = out.rfind('\n', cut);
  // Prefers to end at a whole line, unless that would give up more than half of the allowed
  // length.
  if (line != std::string::npos && line >= content_limit / 2) cut = line;
  out.resize(cut);
  return out + "\n\n[…] The message is longer than this: read it whole on its page, " +
         std::string(href) + "\n";
}

std::string feed_summary(std::string_view text) {
  std::string kept;
  size_t pos = 0;
  while (pos < text.size() && kept.size() <= summary_limit + 8) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Done before the comparison, so that a signature mark ending in CR LF is recognised too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The customary signature separator, trailing blank included; nothing after it enters the
    // summary.
    if (line == "-- ") break;
    if (line.starts_with('>')) continue;
    kept.append(line);
    kept += '\n';
  }
  return feed_line(kept, summary_limit);
}

// In a zone two hours ahead of UTC, a stored 12:00:00 is a local clock time, and mktime gives the
// instant 10:00:00 UTC for it.
std::string feed_time(int64_t seconds) {
  // The stored seconds read as UTC give back the local wall clock; mktime
  // turns that clock into the instant.
  const time_t wall = static_cast<time_t>(seconds);
  struct tm tm;
  int64_t instant = seconds;
  if (gmtime_r(&wall, &tm) != nullptr) {
    // gmtime_r has set this to 0, which would make mktime read summer dates as standard time; -1
    // lets it look up the rule for the date.
    tm.tm_isdst = -1;
    errno = 0;
    const time_t t = mktime(&tm);
    // -1 is also the valid instant one second before 1970, so errno, cleared above, decides
    // whether mktime failed. On failure the stored seconds are used unchanged.
    if (t != static_cast<time_t>(-1) || errno == 0) instant = t;
  }
  return format_stored_time(instant, "%Y-%m-%dT%H:%M:%SZ");
}

// Hashes the namespace and then the name, and uses the first 16 of the 20 digest bytes. Equal
// names give equal ids, so changing how a caller builds its name gives readers new entries for old
// mails.
std::string name_uuid_uri(std::string_view name) {
  // The URL namespace of RFC 4122, appendix C.
  static constexpr uint8_t url_namespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, sizeof url_namespace, url_namespace);
  sha1_update(&ctx, name.size(), reinterpret_cast<const uint8_t*>(name.data()));
  uint8_t h[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof h, h);
  // Replaces the upper four bits only: a7 becomes 57.
  h[6] = static_cast<uint8_t>((h[6] & 0x0f) | 0x50);  // version 5
  h[8] = static_cast<uint8_t>((h[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  std::string uri = "urn:uuid:";
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uri += '-';
    uri += hex[h[i] >> 4];
    uri += hex[h[i] & 15];
  }
  return uri;
}

void write_feed(sqlite3* db, int archive_fd, const list_context& list, page_renderer& pages,
                int64_t last_published, page_scope scope) {
  if (!pages.has_template(template_file(page_kind::feed))) return;
  read_transaction snapshot(db);
  // With nothing new since last_published the existing feed stays; a feed that is missing is
  // written regardless.
  if (scope == page_scope::changed && faccessat(pages.dirs().output_fd, feed_file, F_OK, 0) == 0) {
    sqlite_stmt added;
    prepare_or_die(added, db, mails_above_sql);
    added.bind_int64(1, last_published);
    if (added.step() != SQLITE_ROW) return;
  }

  // The list's name is the same for every run, and so is the feed's id.
  const std::string list_name = list.list_address.value_or("");
  data_tree feed = object_with_room(5);
  if (list.list_address) feed["mailinglist"] = feed_line(*list.list_address);
  if (list.description) feed["description"] = feed_line(*list.description);
  feed["feed_id"] = name_uuid_uri("mailto:" + list_name);

  const bool permalinks = pages.has_template(template_file(page_kind::permalink));
  sqlite_stmt stmt;
  prepare_or_die(stmt, db, newest_mails_sql);
  stmt.bind_int64(1, feed_entries);
  data_tree entries = data_tree::array();
  int64_t newest = 0;
  while (stmt.step() == SQLITE_ROW) {
    const int64_t seconds = stmt.column_int64(4), idx = stmt.column_int64(5);
    // These views point into the current row and must not be used after the next step().
    const std::optional<std::string_view> name = stmt.column_text(0), msgid = stmt.column_text(2);
    // A deleted mail keeps its entry, but its file is not read and its summary and content stay
    // empty.
    const bool deleted = stmt.column_text_or_empty(1) == "deleted";
    data_tree entry = object_with_room(10);
    entry["title"] = feed_line(stmt.column_text_or_empty(3));
    std::string author = feed_line(name ? *name : stmt.column_text_or_empty(1));
    entry["author"] = author.empty() ? "unknown" : std::move(author);
    entry["updated"] = feed_time(seconds);
    const std::string folder = month_folder(seconds), stem = page_stem(idx);
    entry["folder"] = folder;
    entry["id"] = stem;
    entry["href"] = folder + "/" + stem + ".html";
    // A mail without a Message-ID of its own is named by the list and its
    // number.
    const stored_message_id id = read_stored_message_id(msgid.value_or(""));
    if (msgid && id.holds) {
      entry["entry_id"] = mid_uri(id.id);
      if (permalinks) entry["permalink"] = permalink_path(id.id);
    } else {
      // The number tells apart the mails of one list that have no id, as in "mailto:LIST#42".
      entry["entry_id"] = name_uuid_uri(alloc_format("mailto:%s#%" PRId64, list_name.c_str(), idx));
    }
    std::string summary, content;
    if (!deleted) {
      const file_map raw =
          map_file_at(archive_fd, alloc_format("%" PRId64, idx).c_str(), empty_file::empty_text);
      // A file that cannot be mapped, or a mail without text, leaves both strings empty; the feed
      // is still written.
      if (raw.failed == file_map::none) {
        if (const std::optional<std::string> text = mail_text(raw.view())) {
          summary = feed_summary(*text);
          // Reads back the href set above, so that assignment has to come first.
          content = feed_content(*text, entry["href"].get_ref<const std::string&>());
        }
      }
    }
    entry["summary"] = std::move(summary);
    entry["content"] = std::move(content);
    // Starts from 0, so a list without mails gets the time feed_time makes of 0.
    newest = std::max(newest, seconds);
    entries.push_back(std::move(entry));
  }
  feed["updated"] = feed_time(newest);
  feed["entries"] = std::move(entries);
  pages.render(std::move(feed), template_file(page_kind::feed), feed_file);
}
