/*
 * Turns one site's database into template data and builds links between directories. Month and
 * mail links are plain concatenations onto site_href, so that must already end with a slash, the
 * form relative_link returns. Both queries are stepped before the entry is first written, which is
 * what keeps it unchanged when either fails. The link helpers work on the text of paths alone and
 * never look at the disk.
 */
#include "site_summary.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/percent_encode.h"
#include "base/sqlite.h"
#include "base/stored_time.h"
#include "pages/pages.h"

namespace {

/// A month of the site, from the seconds of its first day.
data_tree month_link(const std::string& site_href, int64_t seconds) {
  data_tree month = data_tree::object();
  month["date"] = format_stored_time(seconds, "%B %Y");
  month["href"] = site_href + format_stored_time(seconds, "%Y-%B") + "/index.html";
  return month;
}

/// The components of an absolute path, without empty ones.
std::vector<std::string_view> components(std::string_view path) {
  // The parts are views into the caller's path, which must outlive them. Empty pieces are dropped,
  // so "/var//www/" gives "var" and "www".
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

std::optional<int64_t> add_site_summary(sqlite3* db, const std::string& site_href, data_tree& entry,
                                        std::string& error) {
  sqlite_stmt months;
  // An aggregate without GROUP BY yields one row even from an empty table, so any other result is
  // a failure.
  if (!months.prepare(db, site_months_sql) || months.step() != SQLITE_ROW) {
    error = sqlite3_errmsg(db);
    return std::nullopt;
  }
  sqlite_stmt newest;
  int rc = SQLITE_DONE;
  if (!newest.prepare(db, site_newest_sql) ||
      ((rc = newest.step()) != SQLITE_ROW && rc != SQLITE_DONE)) {
    error = sqlite3_errmsg(db);
    return std::nullopt;
  }

  const int64_t count = months.column_int64(0);
  entry["count"] = std::to_string(count);
  // With no counted month, min and max are NULL and so are the dates built from them.
  const bool has_months = months.column_text(1) && months.column_text(2);
  entry["has_months"] = has_months;
  if (has_months) {
    entry["first_month"] = month_link(site_href, months.column_int64(1));
    entry["last_month"] = month_link(site_href, months.column_int64(2));
  }
  entry["has_newest"] = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW) {
    const int64_t seconds = newest.column_int64(3);
    data_tree mail = data_tree::object();
    mail["subject"] = std::string(newest.column_text_or_empty(1));
    mail["author"] = std::string(newest.column_text_or_empty(2));
    mail["date"] = format_stored_time(seconds, "%a, %d %b %Y");
    mail["href"] = site_href + mail_page_path(newest.column_int64(0), seconds);
    entry["newest"] = std::move(mail);
  }
  return count;
}

std::string link_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  percent_encode(out, path, "/");
  return out;
}

std::string relative_link(std::string_view from, std::string_view to) {
  const std::vector<std::string_view> a = components(from);
  const std::vector<std::string_view> b = components(to);
  // Whole components are compared, not characters: "/var/www/ab" and "/var/www/a" share two, which
  // gives "../a/".
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string link;
  for (size_t i = common; i < a.size(); ++i) link += "../";
  for (size_t i = common; i < b.size(); ++i) link.append(b[i]).append("/");
  return link.empty() ? "./" : link;
}
