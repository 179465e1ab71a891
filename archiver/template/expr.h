#pragma once
// Integer expressions, and the two tag forms that evaluate them besides the
// range loop: the conditional {{#if:expr}} ... {{#else}} ... {{/if}} and the
// set tag {{:name=value}}.

#include <cstdint>
#include <string_view>

#include "template/render.h"

/// Parentheses nest at most this deep in one expression; deeper ones make
/// it invalid, so that no expression can exhaust the stack.
inline constexpr int max_paren_depth = 256;

/// Evaluates `text` as one expression over signed 64-bit integers with
/// wrap-around arithmetic: "||" over "&&" over one optional comparison
/// ("==", "!=", "<=", ">=", "<", ">") over "+" and "-" over unary "-",
/// parentheses, decimal numbers and names (resolved as resolve_name does,
/// without the "." rule, and read with integer_value). Blanks (space, tab)
/// may stand between tokens. Stores the value in `*result` and returns true
/// when the whole text is one valid expression; returns false otherwise
/// (an unresolved name, a stray byte, a missing operand or ")", a second
/// comparison, trailing text), leaving `*result` unspecified.
bool eval_expr(std::string_view text, const data_tree* scope, const render_state& state,
               int64_t* result);

/// {{#if:cond}}: `cond` is the tag body behind "if:", `after` the position
/// behind the opening tag. Renders the branch the condition chooses and
/// returns the position behind "{{/if}}", or nullptr when the close tag is
/// missing or the condition is not a valid expression.
const char* section_if(render_state& state, std::string_view cond, const char* after,
                       const char* end, const data_tree* scope);

/// {{:name=value}}: `body` is the tag body behind ":". Binds name to the
/// node that value names (by reference, no copy), else to the integer value
/// of value as an expression, else binds nothing. Returns true when the tag
/// is to be written verbatim instead: no "=", or an empty name or value.
bool bind_set_tag(render_state& state, std::string_view body, const data_tree* scope);
