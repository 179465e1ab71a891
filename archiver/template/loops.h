#pragma once
// The loop sections {{#each:var=path}} ... {{/each}} and
// {{#range:var=from,to}} ... {{/range}}. Both bind the loop variable in
// state.locals for each pass and leave the scope item unchanged; after the
// loop the variable keeps its last binding.

#include <string_view>

#include "template/render.h"

/// {{#each:var=path}}: `text` is the tag body behind "each:", `after` the
/// position behind the opening tag. Binds var to each element of the array
/// or object that path names (by reference) and renders the body once per
/// element. Returns the position behind "{{/each}}", or nullptr when there
/// is no "=", var is empty, path does not name an array or object, or the
/// close tag is missing.
const char* section_each(render_state& state, std::string_view text, const char* after,
                         const char* end, const data_tree* scope);

/// {{#range:var=from,to}}: binds var to each integer of [from, to) in
/// ascending order (no pass when from >= to) and renders the body once per
/// integer; the bounds are expressions, evaluated once. Returns the position
/// behind "{{/range}}", or nullptr when there is no "=" or ",", var is empty,
/// a bound is not a valid expression, or the close tag is missing.
const char* section_range(render_state& state, std::string_view text, const char* after,
                          const char* end, const data_tree* scope);
