#pragma once
// Every statement that the page pass and the page writers run, in one
// place so that their query plans can be checked against the schema. The
// pages read mails through the view shown_mails: the stored rows with the
// sender that pages show (see store/store.h).
// A statement whose failure has no message of its own is a named_sql, whose
// name the message gives.

#include "base/sqlite.h"

/// The mail's row, by number (mail page); then the shown sender's address
/// as stored, for the reply link, and its month as a GLOB pattern on the
/// stored date, for the month's pages that list it.
inline constexpr char mail_row_sql[] =
    "select name, REPLACE(email, '@', '_at_'), msgid, ifnull(NULLIF(subject, ''), 'No subject'), "
    "strftime('%s', date), reference, spam, email, strftime('%Y-%m*', date) from shown_mails "
    "where idx = ?1";
/// The same row, for a thread page.
inline constexpr named_sql thread_page_row_sql{"thread pages: mail row", mail_row_sql};
/// The mail that a mail answers, by message id (mail page).
inline constexpr char mail_parent_sql[] =
    "select name, REPLACE(email, '@', '_at_'), ifnull(nullif(subject, ''), 'No subject'), idx, "
    "strftime('%s', date) from shown_mails where msgid = ?1";
/// The mails that answer a mail, by its message id (mail page).
inline constexpr char mail_replies_sql[] =
    "select name, REPLACE(email, '@', '_at_'), ifnull(nullif(subject, ''), 'No subject'), idx, "
    "strftime('%s', date) from shown_mails where reference = ?1";
/// Another mail by number, as "ref" shows it (mail page's neighbours).
inline constexpr char mail_by_number_sql[] =
    "select name, REPLACE(email, '@', '_at_'), ifnull(nullif(subject, ''), 'No subject'), idx, "
    "strftime('%s', date) from shown_mails where idx = ?1";

/// The stored mails numbered ?1 to ?2, in increasing number (page pass).
inline constexpr named_sql stored_numbers_sql{
    "page pass: stored numbers",
    "select idx from mails where idx >= ?1 and idx <= ?2 order by idx"};
/// Older mails that the mails numbered ?1 and above answer, and older mails
/// that answer them (replies stored before the mail they answer), in
/// increasing number (page pass).
inline constexpr char answered_mails_sql[] =
    "select idx from mails where idx < ?1 and msgid in (select reference from mails where idx >= "
    "?1 and reference not NULL) union select idx from mails where idx < ?1 and reference in "
    "(select msgid from mails where idx >= ?1 and msgid not NULL);";

/// The month of each mail numbered ?1 or above, as a GLOB pattern on the
/// stored date, and its number (month indexes). The months are gathered
/// as the rows come: a GROUP BY would sort a row for every mail, memory
/// that grows with the archive on a first run.
inline constexpr char months_sql[] =
    "select strftime('%Y-%m*', date), idx from mails where idx >= ?1;";
/// The label and folder of the month of mail ?1 (month indexes).
inline constexpr char month_names_sql[] =
    "select mystrftime('%B %Y', strftime('%s', date)), mystrftime('%Y-%B', strftime('%s', date)) "
    "from mails where idx = ?1;";
/// A month's mails in date order with what every index page of the month
/// shows of them: the subject as stored and as shown, the author, number,
/// date seconds, message id, reference and the stored date (month indexes).
inline constexpr char month_all_sql[] =
    "select subject, ifnull(NULLIF(subject, ''), 'No subject'), ifnull(name, REPLACE(email, '@', "
    "'_at_')), idx, strftime('%s', date), msgid, reference, date from shown_mails where date glob "
    "?1 and spam = FALSE order by date ASC;";
/// The month of mail ?1 as a GLOB pattern on its stored date (month pages).
inline constexpr named_sql mail_month_sql{
    "month pages: month of a mail", "select strftime('%Y-%m*', date) from mails where idx = ?1"};
/// The numbers of a month's mails, spam left out (month pages).
inline constexpr named_sql month_numbers_sql{
    "month pages: numbers of a month", "select idx from mails where date glob ?1 and spam = FALSE"};
/// The mails of the threads that hold a mail numbered above ?1, each with
/// its month as a GLOB pattern (month indexes).
inline constexpr named_sql thread_month_mails_sql{
    "month indexes: mails of joined threads",
    "select strftime('%Y-%m*', m.date), m.idx from thread_roots t cross join mails m on m.idx = "
    "+t.idx where t.root in (select root from thread_roots where idx > ?1)"};
/// A parent outside the month, by message id.
inline constexpr char outside_parent_sql[] =
    "select ifnull(NULLIF(subject, ''), 'No subject'), ifnull(name, REPLACE(email, '@', '_at_')), "
    "idx, strftime('%s', date), msgid from shown_mails where msgid = ?1 and spam = FALSE";
/// The root of a mail's whole thread (mail pages).
inline constexpr named_sql thread_root_sql{"mail pages: thread root",
                                           "select root from thread_roots where idx = ?1"};
/// The mails before and after mail ?1 in the order of all mails: by date,
/// then number (mail pages, page pass).
inline constexpr named_sql prev_by_date_sql{
    "mail pages: previous by date",
    "select m.idx from mails me, mails m where me.idx = ?1 and (m.date, m.idx) < (me.date, "
    "me.idx) order by m.date desc, m.idx desc limit 1"};
inline constexpr named_sql next_by_date_sql{
    "mail pages: next by date",
    "select m.idx from mails me, mails m where me.idx = ?1 and (m.date, m.idx) > (me.date, "
    "me.idx) order by m.date asc, m.idx asc limit 1"};
/// The mails after mail ?1 in the order of all mails, each as "ref" shows
/// it (the columns of mail_by_number_sql): stepped on from one page to the
/// next while the pages come in that order (mail pages).
inline constexpr named_sql date_walk_sql{
    "mail pages: date walk",
    "select m.name, REPLACE(m.email, '@', '_at_'), ifnull(nullif(m.subject, ''), 'No subject'), "
    "m.idx, strftime('%s', m.date) from mails me, shown_mails m where me.idx = ?1 and (m.date, "
    "m.idx) > (me.date, me.idx) order by m.date asc, m.idx asc"};
/// The mails numbered ?1 and above, and the roots of their threads, once
/// per mail (page pass).
inline constexpr named_sql new_mails_sql{"page pass: new mails",
                                         "select idx from mails where idx >= ?1 order by idx"};
inline constexpr named_sql new_roots_sql{"page pass: new thread roots",
                                         "select root from thread_roots where idx >= ?1"};
/// Every thread's root and its last mail, by that mail (thread pages of a
/// first run and of -r: the one query that reads a whole table, as those
/// write every thread).
inline constexpr named_sql thread_ends_sql{
    "thread pages: thread ends",
    "select root, max(idx) as last, count(*) from thread_roots group by root order by last"};
/// The mails of the thread whose root is ?1 with their chains (the parent
/// id stored stands in for a missing In-Reply-To), for its order (thread
/// pages, mail pages, month indexes). "+t.idx" drops the integer affinity of
/// the thread table's key, which would keep the search off the mails' index.
inline constexpr named_sql thread_mails_sql{
    "threads: mails of a thread",
    "select m.idx, strftime('%s', m.date), m.msgid, c.refs, ifnull(c.in_reply_to, m.reference) "
    "from thread_roots t cross join mails m on m.idx = +t.idx left join mail_chains c on c.idx = "
    "m.idx where t.root = ?1"};
/// A month's mails numbered ?2 to ?3 (one of its pages, or all of them)
/// with their thread roots, in date order (month indexes). "+m.idx" keeps
/// the search on the dates' index: a month's numbers may lie far apart.
inline constexpr named_sql month_members_sql{
    "month indexes: month threads",
    "select m.idx, t.root from mails m join thread_roots t on t.idx = m.idx where m.date glob ?1 "
    "and +m.idx between ?2 and ?3 and m.spam = FALSE order by m.date, m.idx"};
/// One mail as the month index shows it.
inline constexpr named_sql shown_mail_sql{
    "month indexes: shown mail",
    "select ifnull(NULLIF(subject, ''), 'No subject'), ifnull(name, REPLACE(email, '@', '_at_')), "
    "strftime('%s', date) from shown_mails where idx = ?1"};

/// Every month's count, label and folder, newest first (main index).
inline constexpr char main_index_sql[] =
    "select count, mystrftime('%Y-%B', strftime('%s', ym || '-01')), mystrftime('%B %Y', "
    "strftime('%s', ym || '-01')) from summary order by ym desc";

/// The newest ?1 mails that are not spam, by number: name, e-mail, message
/// id, subject, date seconds, number (main index and feed).
inline constexpr named_sql newest_mails_sql{
    "newest mails",
    "select name, REPLACE(email, '@', '_at_'), msgid, ifnull(NULLIF(subject, ''), 'No subject'), "
    "strftime('%s', date), idx from shown_mails where spam = FALSE order by idx desc limit ?1"};
/// Whether a mail numbered above ?1 is stored (feed).
inline constexpr named_sql mails_above_sql{"feed: mails above",
                                           "select 1 from mails where idx > ?1 limit 1"};
/// The highest mail number stored (search index).
inline constexpr char last_mail_sql[] = "select ifnull(max(idx), 0) from mails";
/// The mails numbered ?1 to ?2 whose text the site shows, in number order:
/// what the search index takes in.
inline constexpr char search_mails_sql[] =
    "select idx, name, email, subject from shown_mails where idx between ?1 and ?2 and spam = "
    "FALSE and "
    "email is not 'deleted' order by idx";
/// The same of mail ?1 alone.
inline constexpr char search_mail_sql[] =
    "select idx, name, email, subject from shown_mails where idx = ?1 and spam = FALSE and email "
    "is not "
    "'deleted'";
/// What a search result shows of the mails numbered ?1 to ?2: subject,
/// sender and date as the pages show them.
inline constexpr char search_results_sql[] =
    "select idx, ifnull(NULLIF(subject, ''), 'No subject'), ifnull(name, REPLACE(email, '@', "
    "'_at_')), strftime('%s', date) from shown_mails where idx between ?1 and ?2 and spam = FALSE "
    "and "
    "email is not 'deleted' order by idx";
