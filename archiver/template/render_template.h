#pragma once
// The escaping hooks with which pages and previews are rendered.

#include "template/render.h"

/// The put_escaped hook: writes `text` to state->stream (standard output
/// when null) with "&", "<", ">", '"' and "'" as HTML entities. Returns 0.
int write_escaped(render_state* state, const char* text);

/// The put_raw hook: writes `text` unchanged to the same stream. Returns 0.
int write_raw(render_state* state, const char* text);
