#pragma once
// Rendering a named template from the templates directory into a page file,
// and the pieces of it that the preview tool shares.

#include "template/data_tree.h"
#include "template/render.h"

/// Renders the template `template_name` (a file name relative to the
/// process-wide `templates_fd`) with the data tree `tree` into
/// `output_path` (relative to `output_fd`; its directories must exist),
/// created with mode 0644 or written over (see base/rewrite_file.h). Takes
/// over `tree`. The template stays mapped from one page to the next while
/// its file is unchanged. Ends the process with status 1 and a message when
/// the template cannot be opened ("Impossible to open template '%s'"), the
/// page cannot be created ("failed to create '%s'") or the page cannot be
/// written completely ("failed to write '%s'").
void render_template(data_tree tree, const char* template_name, const char* output_path);

/// Renders the whole file open on `fd` with render_text and no scope item.
/// The file is mapped read-only for the call and must not change meanwhile;
/// `fd` is not closed. Returns 0 (an empty file writes nothing), or -1 with
/// errno set when its status cannot be read or it cannot be mapped (EISDIR
/// for a directory).
int render_fd(render_state* state, int fd);

/// The put_escaped hook: writes `text` to state->stream (standard output
/// when null) with "&", "<", ">", '"' and "'" as HTML entities. Returns 0.
int write_escaped(render_state* state, const char* text);

/// The put_raw hook: writes `text` unchanged to the same stream. Returns 0.
int write_raw(render_state* state, const char* text);
