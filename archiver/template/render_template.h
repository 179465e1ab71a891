#pragma once
// The escaping hooks with which pages and previews are rendered.

#include "template/render.h"

/// The put_escaped hook: writes `text` to state->stream (standard output
/// when null) with "&", "<", ">", '"' and "'" as HTML entities, and U+FFFD
/// in place of each control character but tab, line feed, form feed and
/// carriage return (C0, DEL and C1) and of each ill-formed UTF-8 sequence
/// (see base/utf8.h), so that the page is well-formed UTF-8. Returns 0.
int write_escaped(render_state* state, const char* text);

/// The put_raw hook: writes `text` to the same stream unchanged but for
/// U+FFFD in place of each ill-formed UTF-8 sequence. Returns 0.
int write_raw(render_state* state, const char* text);
