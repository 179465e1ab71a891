#pragma once
// Every statement that the store runs on the mails, in one place, as
// pages/page_sql.h holds the pages'. The layout itself (the tables, their
// indexes and the steps from one version to the next) stays with
// migration_steps in database.cc, where a new version is one more step.
// A statement whose failure has no message of its own is a named_sql, whose
// name the message gives.

#include "base/sqlite.h"

/// The run's one write transaction, and the savepoints of its parts (the
/// import, the shown senders, the thread roots) within it.
inline constexpr char begin_run_sql[] = "BEGIN;";
inline constexpr char commit_run_sql[] = "COMMIT;";
inline constexpr char begin_import_sql[] = "SAVEPOINT import;";
inline constexpr char commit_import_sql[] = "RELEASE import;";
inline constexpr char begin_senders_sql[] = "SAVEPOINT shown_senders;";
inline constexpr char commit_senders_sql[] = "RELEASE shown_senders;";
inline constexpr char begin_threads_sql[] = "SAVEPOINT thread_roots;";
inline constexpr char commit_threads_sql[] = "RELEASE thread_roots;";

// --- database.cc ------------------------------------------------------------

/// Adds the mails numbered ?1 and above to their months' counts: one row
/// per month that received mails, in the order of each month's newest
/// mail, replacing the month's row, so that the rows of "summary" end in
/// the order that counting mail after mail would leave them in. Spam is
/// not counted.
inline constexpr named_sql count_new_mails_sql{
    "month counts",
    "insert or replace into summary (ym, count) "
    "select ym, n + ifnull((select count from summary where summary.ym = added.ym), 0) "
    "from (select substr(date, 1, 7) as ym, count(*) as n, max(idx) as newest "
    "from mails where idx >= ?1 and spam = FALSE group by 1) as added "
    "order by newest"};
/// The highest number stored, or archived once as the copy of a stored mail.
inline constexpr char last_stored_sql[] =
    "select max(ifnull((select max(idx) from mails), 0), "
    "ifnull((select max(idx) from reused_ids), 0))";

// --- mail_rows.cc ------------------------------------------------------------

/// A new mail's row: its header data, its date as seconds (stored as the
/// local wall clock), its number and whether it is spam.
inline constexpr char mail_insert_sql[] =
    "insert into mails (name, email, msgid, subject, date, listid, reference, idx, spam) values "
    "(?1, ?2, ?3, ?4, datetime(?5, 'unixepoch', 'localtime'), ?6, ?7, ?8, ?9);";

// --- list_identity.cc --------------------------------------------------------

/// Whether the table list_identity exists (a database of layout 1 has none).
inline constexpr named_sql identity_table_sql{
    "list identity: table",
    "select count(*) from sqlite_master where type = 'table' and name = 'list_identity'"};
/// The recorded list: its address, and the Message-ID and number of the
/// first stored mail.
inline constexpr named_sql identity_record_sql{
    "list identity: record", "select address, first_msgid, first_idx from list_identity limit 1"};
/// The first stored mail's Message-ID and number.
inline constexpr named_sql identity_first_mail_sql{
    "list identity: first mail", "select msgid, idx from mails order by idx limit 1"};
/// Records the list with address ?1 and the first stored mail, unless a
/// record exists.
inline constexpr named_sql identity_remember_sql{
    "list identity: remember",
    "insert into list_identity (address, first_msgid, first_idx) select ?1, msgid, idx from mails "
    "where not exists (select 1 from list_identity) order by idx limit 1"};

// --- reused_ids.cc -----------------------------------------------------------

/// The mail stored under Message-ID ?1.
inline constexpr named_sql reused_by_id_sql{"reused ids: by id",
                                            "select idx from mails where msgid = ?1"};
/// Mails stored under an id of their own whose id was that of mail ?1 and
/// whose body hashes to ?2, in number order.
inline constexpr named_sql reused_same_hash_sql{
    "reused ids: same hash",
    "select idx from reused_ids where first = ?1 and body_hash = ?2 and repeats is NULL order by "
    "idx"};
/// The row of a mail that came under a stored id.
inline constexpr named_sql reused_insert_sql{
    "reused ids: insert",
    "insert into reused_ids (idx, first, body_hash, repeats) values (?1, ?2, ?3, ?4)"};

// --- thread_roots.cc ---------------------------------------------------------

/// The highest number given a thread: every mail above it is still without
/// one, as every run gives them in number order.
inline constexpr named_sql thread_assigned_sql{"thread roots: assigned",
                                               "select ifnull(max(idx), 0) from thread_roots"};
/// The next block of mails above number ?1, in number order, with their
/// chains (the parent id stored stands in for a missing In-Reply-To).
inline constexpr named_sql thread_unassigned_sql{
    "thread roots: unassigned",
    "select m.idx, m.msgid, c.refs, ifnull(c.in_reply_to, m.reference) from mails m left join "
    "mail_chains c on c.idx = m.idx where m.idx > ?1 order by m.idx limit ?2"};
/// The root of the thread that holds or names id ?1.
inline constexpr named_sql thread_id_root_sql{"thread roots: id root",
                                              "select root from thread_ids where id = ?1"};
/// Id ?1 belongs to the thread of root ?2.
inline constexpr named_sql thread_insert_id_sql{
    "thread roots: insert id", "insert or replace into thread_ids (id, root) values (?1, ?2)"};
/// Mail ?1 belongs to the thread of root ?2.
inline constexpr named_sql thread_insert_sql{
    "thread roots: insert", "insert into thread_roots (idx, root) values (?1, ?2)"};
/// The thread of root ?2 joins that of root ?1: its mails, and its ids.
inline constexpr named_sql thread_merge_sql{"thread roots: merge",
                                            "update thread_roots set root = ?1 where root = ?2"};
inline constexpr named_sql thread_merge_ids_sql{"thread roots: merge ids",
                                                "update thread_ids set root = ?1 where root = ?2"};
/// Whether mails are stored and none has its thread yet.
inline constexpr named_sql threads_unassigned_sql{
    "thread roots: none assigned",
    "select exists (select 1 from mails) and not exists (select 1 from thread_roots)"};
/// The chain of mail ?1: References ids joined by spaces, In-Reply-To.
inline constexpr named_sql chain_insert_sql{
    "reference chains: insert",
    "insert or replace into mail_chains (idx, refs, in_reply_to) values (?1, ?2, ?3)"};
/// Every stored mail and its parent id, for the chains a migration reads.
inline constexpr char chain_fill_mails_sql[] = "select idx, reference from mails order by idx";
/// What the threads made from the parent ids alone leave, before the
/// chains are read and the threads made again.
inline constexpr char chain_reset_sql[] =
    "delete from thread_roots; delete from thread_ids; delete from mail_chains;";

// --- shown_sender.cc ---------------------------------------------------------

/// The mails still without a row: those above the highest number given
/// one, as every run gives them in number order.
inline constexpr named_sql sender_missing_sql{
    "shown senders: missing",
    "select idx, email is 'deleted' from mails where idx > ifnull((select max(idx) from "
    "mail_senders), 0) order by idx"};
/// The sender shown for mail ?1 (NULLs: From as stored).
inline constexpr named_sql sender_insert_sql{
    "shown senders: insert",
    "insert or replace into mail_senders (idx, name, email) values (?1, ?2, ?3)"};
