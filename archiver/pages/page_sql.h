#pragma once
// Every statement that the page pass and the page writers run, in one
// place so that their query plans can be checked against the schema.

/// The mail's row, by number (mail page).
inline constexpr char mail_row_sql[] =
    "select name, REPLACE(email, '@', '_at_'), msgid, ifnull(NULLIF(subject, ''), 'No subject'), "
    "strftime('%s', date), reference, spam from mails where idx = ?1";
/// The mail that a mail answers, by message id (mail page).
inline constexpr char mail_parent_sql[] =
    "select name, REPLACE(email, '@', '_at_'), ifnull(nullif(subject, ''), 'No subject'), idx, "
    "strftime('%s', date) from mails where msgid = ?1";
/// The mails that answer a mail, by its message id (mail page).
inline constexpr char mail_replies_sql[] =
    "select name, REPLACE(email, '@', '_at_'), ifnull(nullif(subject, ''), 'No subject'), idx, "
    "strftime('%s', date) from mails where reference = ?1";

/// The stored mails numbered ?1 to ?2, in increasing number (page pass).
inline constexpr char stored_numbers_sql[] =
    "select idx from mails where idx >= ?1 and idx <= ?2 order by idx";
/// Older mails that the mails numbered ?1 and above answer (page pass).
inline constexpr char answered_mails_sql[] =
    "select idx from mails where idx < ?1 and msgid in (select reference from mails where idx >= "
    "?1 and reference not NULL);";

/// The months holding a mail numbered ?1 or above: GLOB pattern, label,
/// folder (month indexes).
inline constexpr char months_sql[] =
    "select strftime('%Y-%m*', date) as m, mystrftime('%B %Y', strftime('%s', date)), "
    "mystrftime('%Y-%B', strftime('%s', date)) from mails where idx >= ?1 group by m;";
/// A month's mails in date order, for threading.
inline constexpr char month_mails_sql[] =
    "select ifnull(NULLIF(subject, ''), 'No subject'), ifnull(name, REPLACE(email, '@', '_at_')), "
    "idx, strftime('%s', date), msgid, reference from mails where date glob ?1 and spam = FALSE "
    "order by date ASC;";
/// A month's mail count, to size its message-id table.
inline constexpr char month_count_sql[] =
    "select count(*) from mails where date glob ?1 and spam = FALSE";
/// A parent outside the month, by message id.
inline constexpr char outside_parent_sql[] =
    "select ifnull(NULLIF(subject, ''), 'No subject'), ifnull(name, REPLACE(email, '@', '_at_')), "
    "idx, strftime('%s', date), msgid from mails where msgid = ?1 and spam = FALSE";
/// A month's mails by date, then author.
inline constexpr char month_by_date_sql[] =
    "select subject, ifnull(name, REPLACE(email, '@', '_at_')) as n, idx, mystrftime('%a, %d %b "
    "%Y', strftime('%s', date)) from mails where date glob ?1 and spam = FALSE order by date ASC, "
    "n COLLATE NOCASE ASC";
/// A month's mails by author, then date.
inline constexpr char month_by_author_sql[] =
    "select subject, ifnull(name, REPLACE(email, '@', '_at_')) as n,  idx, mystrftime('%a, %d %b "
    "%Y %H:%M:%S UTC', strftime('%s', date)) from mails where date glob ?1 and spam = FALSE order "
    "by n COLLATE NOCASE ASC, date ASC";

/// Every month's count, label and folder, newest first (main index).
inline constexpr char main_index_sql[] =
    "select count, mystrftime('%Y-%B', strftime('%s', ym || '-01')), mystrftime('%B %Y', "
    "strftime('%s', ym || '-01')) from summary order by ym desc";

/// The newest ?1 mails that are not spam, by number: name, e-mail, message
/// id, subject, date seconds, number (main index and feed).
inline constexpr char newest_mails_sql[] =
    "select name, REPLACE(email, '@', '_at_'), msgid, ifnull(NULLIF(subject, ''), 'No subject'), "
    "strftime('%s', date), idx from mails where spam = FALSE order by idx desc limit ?1";
/// Whether a mail numbered above ?1 is stored (feed).
inline constexpr char mails_above_sql[] = "select 1 from mails where idx > ?1 limit 1";
