#pragma once
// Integer expressions, and the two tag forms that evaluate them besides the
// range loop: the conditional {{#if:expr}} ... {{#else}} ... {{/if}} and the
// set tag {{:name=value}}.

#include <cstdint>
#include <string_view>

#include "template/parsed_template.h"
#include "template/render.h"

/// Parentheses nest at most this deep in one expression; deeper ones make
/// it invalid, so that no expression can exhaust the stack.
inline constexpr int max_paren_depth = 256;

/// Compiles `text` as one expression over signed 64-bit integers with
/// wrap-around arithmetic: "||" over "&&" over one optional comparison
/// ("==", "!=", "<=", ">=", "<", ">") over "+" and "-" over unary "-",
/// parentheses, decimal numbers and names. Blanks (space, tab) may stand
/// between tokens. Adds its ops and names to `code`. The result is not
/// valid unless the whole text is one expression (a stray byte, a missing
/// operand or ")", a second comparison and trailing text make it invalid).
expr_code compile_expr(std::string_view text, parsed_template& code);

/// Evaluates `e`, compiled into `state.code`: names resolve as
/// resolve_name does, without the "." rule, and read with integer_value.
/// Stores the value in `*result` and returns true; returns false, leaving
/// `*result` unspecified, when `e` is not valid or one of its names does not
/// resolve.
bool eval_expr(const expr_code& e, const data_tree* scope, const render_state& state,
               int64_t* result);

/// {{#if:cond}}, tag `t` of state.code in a body ending at `end`: renders
/// the branch the condition chooses and returns where to go on behind
/// "{{/if}}", or verbatim_tag when the close tag is missing or the
/// condition is not a valid expression.
resume section_if(render_state& state, uint32_t t, size_t end, const data_tree* scope);

/// {{:name=value}}, tag `tag`: binds name to the node that value names (by
/// reference, no copy), else to the integer value of value as an
/// expression, else binds nothing.
void bind_set_tag(render_state& state, const template_tag& tag, const data_tree* scope);
