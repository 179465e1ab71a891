#pragma once
// Confinement of the process once its files are open.

#include "base/run_dirs.h"

/// Restricts the process to what the rest of the run needs: reading below
/// `dirs.templates_fd` and `list_fd`, reading and writing below
/// `dirs.output_fd`, and writing `mbox_fd` (-1 for none); no network. A
/// kernel without the mechanism is tolerated silently. Ends the run on
/// failure.
void confine(const run_dirs& dirs, int list_fd, int mbox_fd);
