#pragma once
// The record of a run that has begun to change the site and not finished.
//
// A run commits its new mails before it writes their pages, so a run that
// stops in between (killed, or ended by a failure such as a missing
// template) would leave mails in the database that no later run writes
// pages for, and an mbox holding part of the run's entries. Before the
// import, the run records in the output directory which mails it is about
// to publish and how long the mbox was; it removes the record once the
// main index is written. A run that finds the record publishes those mails
// again, after cutting the mbox back to the recorded length.

#include <cstdint>
#include <optional>

struct unfinished_run {
  int64_t first_mail = 1;  ///< the lowest mail number whose pages were due
  int64_t mbox_size = 0;   ///< the mbox's length before the run appended to it
};

/// The record left in the directory `dir_fd` by a run that did not finish,
/// or nullopt. A record that cannot be read back counts as one that
/// asks for everything again (mail 1, an empty mbox).
std::optional<unfinished_run> read_unfinished_run(int dir_fd);

/// Records `run` in `dir_fd`, replacing any earlier record atomically, and
/// makes it durable. Ends the run with a message on failure.
void mark_run_unfinished(int dir_fd, const unfinished_run& run);

/// Removes the record. Ends the run with a message on failure.
void mark_run_finished(int dir_fd);
