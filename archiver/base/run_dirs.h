#pragma once
// The two directories of a run that the page writers and the database use.

/// Descriptors opened by the run sequence before anything is read or
/// written and kept open until the run ends; the record only borrows them.
/// Every template is opened relative to `templates_fd`, which is only read.
/// The database, every page and every copy live below `output_fd`.
struct run_dirs {
  int templates_fd = -1;
  int output_fd = -1;
};
