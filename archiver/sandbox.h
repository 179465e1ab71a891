#pragma once
// Confinement of the process once its files are open, and SQLite's file
// access redirected into the output directory.

/// Restricts the process to what the rest of the run needs: reading below
/// `templates_fd` and `list_fd`, reading and writing below `output_fd`, and
/// writing `mbox_fd` (-1 for none); no network. A kernel without the
/// mechanism is tolerated silently. Ends the run on failure.
void confine(int templates_fd, int list_fd, int output_fd, int mbox_fd);

/// Replaces SQLite's file-access system calls so that every file it names
/// is its base name relative to the process-wide `output_fd`.
void install_vfs_overrides();
