#pragma once
// What the page of all lists shows of one list's site, read from its
// database with a few indexed queries: their cost grows with the months of
// the archive, not with its mails.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "template/template.h"

/// The statements, here so that their plans can be checked on a large
/// archive. The mail count and the first and last months from the month
/// counts (the same counts as the site's main index).
inline constexpr char site_months_sql[] =
    "select ifnull(sum(count), 0), strftime('%s', min(ym) || '-01'), strftime('%s', max(ym) || "
    "'-01') from summary where count > 0";
/// The newest mail by date that has a page of its own to show (not a spam,
/// not one whose sender asked for no archive), by the index on the dates:
/// the same order as the site's month indexes.
inline constexpr char site_newest_sql[] =
    "select idx, ifnull(NULLIF(subject, ''), 'No subject'), ifnull(name, REPLACE(email, '@', "
    "'_at_')), strftime('%s', date) from mails where spam = FALSE and email is not 'deleted' "
    "order by date desc limit 1";

/// Adds to `entry` (an object) what the database `db` of the site reached
/// at `site_href` (a link that ends with "/") says: "count" (text);
/// "has_months" (boolean) and, when true, "first_month" and "last_month"
/// ({"date": "May 2023", "href": link to the month's index}); "has_newest"
/// (boolean) and, when true, "newest" ({"subject", "author", "date",
/// "href"}). Templates test the booleans, since a section over an object
/// visits its members. Only reads. Returns the
/// mail count; nullopt, with SQLite's message in `error` and `entry`
/// unchanged, when a query fails.
std::optional<int64_t> add_site_summary(sqlite3* db, const std::string& site_href, data_tree& entry,
                                        std::string& error);

/// `path` (bytes of a file name, "/" between components) made fit for a
/// link: every byte but letters, digits, "-._~/" percent-encoded.
std::string link_path(std::string_view path);

/// The link from the directory `from` to the directory `to`, both
/// absolute paths without "." or ".." components or a trailing "/",
/// ending with "/": "../widgets/" from
/// "/var/www/all" to "/var/www/widgets", "./" from a directory to itself.
std::string relative_link(std::string_view from, std::string_view to);
