#pragma once
// Confinement of the process once its files are open.

#include <string>
#include <vector>

#include "base/run_dirs.h"

/// Restricts the process to what the rest of the run needs: reading below
/// `dirs.templates_fd` and `list_fd`, reading and writing below
/// `dirs.output_fd`, writing `mbox_fd` (-1 for none), and reading the files
/// below each of `converter_dirs` (where character-set converters are
/// loaded from; a directory that cannot be opened is left out); no network.
/// A kernel without the mechanism is tolerated silently. Ends the run on
/// failure.
void confine(const run_dirs& dirs, int list_fd, int mbox_fd,
             const std::vector<std::string>& converter_dirs = {});
