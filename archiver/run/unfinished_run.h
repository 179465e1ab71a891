#pragma once
// The record of a run that has begun to change the site and not finished.
//
// A run commits its new mails before it writes their pages, so a run that
// stops in between (killed, or ended by a failure such as a missing
// template or a full disk) would leave mails in the database that no later
// run writes pages for, pages cut short, and an mbox holding part of the
// run's entries. Before it writes anything, the run records in the output
// directory which pages, month indexes and mbox entries it is about to
// write and how long the mbox was; once everything it wrote is on disk it
// removes the record. A run that finds the record writes those again, after
// cutting the mbox back to the recorded length.
//
// Mbox entries are owed separately from pages: a run without an mbox (no
// -M, or control/nombox) can finish the pages of an interrupted run but
// not its mbox entries, so it keeps that part of the record for the next
// run that has the mbox. Pages-only runs (-r) keep the record they found
// and add to it for themselves, so that a page they leave half-written is
// written again by the next run.

#include <cstdint>
#include <optional>
#include <vector>

#include "pages/pages.h"

struct unfinished_run {
  /// The lowest mail number whose page and raw copy were due (with the
  /// pages of the older mails that the later ones answer); 0 when no page
  /// is due.
  int64_t first_mail = 1;
  /// Whether every month index was due (-I, -r).
  bool all_months = false;
  /// The mbox's length before the first run that owes it entries; the mbox
  /// is cut back to it before they are appended again.
  int64_t mbox_size = 0;
  /// The mails whose mbox entries are owed, in ascending order. Mails
  /// outside them that were stored by runs without the mbox get none.
  std::vector<mail_range> mbox_owed;
  bool operator==(const unfinished_run&) const = default;
};

/// The record left in the directory `dir_fd` by a run that did not finish,
/// or nullopt. A record that cannot be read back counts as one that asks
/// for everything again (every page from mail 1, every month, every mbox
/// entry into an empty mbox). A record of the older two-number form
/// ("first_mail mbox_size") owes every mbox entry from its first mail on.
std::optional<unfinished_run> read_unfinished_run(int dir_fd);

/// Records `run` in `dir_fd`, replacing any earlier record atomically, and
/// makes it durable. Ends the run with a message on failure.
void mark_run_unfinished(int dir_fd, const unfinished_run& run);

/// Ends the record once the run's writes are done: first makes them durable
/// (fdatasync of `mbox_fd` when it is not -1, then syncfs of the file system
/// of `dir_fd`), then replaces the record with `left` or, when `left` is
/// nullopt, removes it. Ends the run with a message on failure, leaving the
/// record in place.
void mark_run_finished(int dir_fd, int mbox_fd, const std::optional<unfinished_run>& left);

/// What the run is about to do, as the run sequence knows it before it
/// writes anything.
struct run_facts {
  int64_t last_stored = 0;  ///< the highest mail number stored before the import
  int64_t last_number = 0;  ///< the list's highest mail number
  int64_t mbox_length = 0;  ///< the mbox's length now (0 without an mbox)
  bool has_mbox = false;    ///< an mbox is open for appending
  bool pages_only = false;  ///< -r
  bool all_months = false;  ///< -I
  /// The threads of every stored mail are made afresh (a database of an
  /// older layout): every page, thread page and month index is due.
  bool threads_remade = false;
};

/// The run's course, given what an earlier run left (`found`).
struct run_plan {
  /// Pages (with raw copies) are written for the mails above this number.
  int64_t last_published = 0;
  /// Every month index is rebuilt, not only those of the mails published.
  bool all_months = false;
  /// The length to cut the mbox to before anything is appended, if any.
  std::optional<int64_t> cut_mbox_to;
  /// The mbox entries this run appends.
  mbox_entries mbox;
  /// The record to write before the import.
  unfinished_run record;
  /// What stays of the record once the run has finished: the mbox entries
  /// that this run could not append.
  std::optional<unfinished_run> left;
};

/// Plans a run from the record found (nullopt when none) and the facts.
run_plan plan_run(const std::optional<unfinished_run>& found, const run_facts& facts);
