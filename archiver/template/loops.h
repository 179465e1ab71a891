#pragma once
// The loop sections {{#each:var=path}} ... {{/each}} and
// {{#range:var=from,to}} ... {{/range}}. Both bind the loop variable in
// state.locals for each pass and leave the scope item unchanged; after the
// loop the variable keeps its last binding.

#include <cstdint>

#include "template/render.h"

/// {{#each:var=path}}, tag `t` of state.code in a body ending at `end`:
/// binds var to each element of the array or object that path names (by
/// reference) and renders the body once per element. Returns where to go
/// on behind "{{/each}}", or verbatim_tag when path does not name an array
/// or object or the close tag is missing.
resume section_each(render_state& state, uint32_t t, size_t end, const data_tree* scope);

/// {{#range:var=from,to}}: binds var to each integer of [from, to) in
/// ascending order (no pass when from >= to) and renders the body once per
/// integer; the bounds are expressions, evaluated once. Returns where to go
/// on behind "{{/range}}", or verbatim_tag when a bound is not a valid
/// expression or the close tag is missing.
resume section_range(render_state& state, uint32_t t, size_t end, const data_tree* scope);
