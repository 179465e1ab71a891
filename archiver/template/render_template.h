#pragma once
// Rendering a named template from the templates directory into a page file.

#include "template/data_tree.h"

/// Renders the template `template_name` (a file name relative to the
/// process-wide `templates_fd`) with the data tree `tree` into
/// `output_path` (relative to `output_fd`; its directories must exist),
/// created or truncated with mode 0644. Takes over `tree`. Ends the process
/// with status 1 and a message when the template cannot be opened
/// ("Impossible to open template '%s'"), the page cannot be created
/// ("failed to create '%s'") or no stream can be set up on it
/// ("fdopen failed for '%s'").
void render_template(data_tree tree, const char* template_name, const char* output_path);
