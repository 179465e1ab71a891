#include "template/loops.h"

#include "template/expr.h"

const char* section_each(render_state& state, std::string_view text, const char* after,
                         const char* end, const data_tree* scope) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return nullptr;
  const std::string_view var = text.substr(0, eq);
  const resolved_name r = resolve_name(state, text.substr(eq + 1), scope, false);
  // Only integers are ever owned by a binding, so an array or object found
  // here belongs to the page's tree and outlives every rebinding of var.
  if (r.node == nullptr || !(r.node->is_array() || r.node->is_object())) return nullptr;
  const char* close = find_section_close(state, "each", after, end, nullptr);
  if (close == nullptr) return nullptr;
  local_binding* slot = nullptr;
  for (const data_tree& element : *r.node) {
    if (slot == nullptr) slot = &local_slot(state, var);
    slot->ref = &element;
    slot->value = nullptr;
    render_text(state, after, close, scope);
    if (output_too_large(state)) break;
  }
  return close + 9;
}

const char* section_range(render_state& state, std::string_view text, const char* after,
                          const char* end, const data_tree* scope) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return nullptr;
  const size_t comma = text.find(',', eq + 1);
  if (comma == std::string_view::npos) return nullptr;
  const std::string_view var = text.substr(0, eq);
  int64_t from = 0;
  int64_t to = 0;
  if (!eval_expr(text.substr(eq + 1, comma - eq - 1), scope, state, &from) ||
      !eval_expr(text.substr(comma + 1), scope, state, &to))
    return nullptr;
  const char* close = find_section_close(state, "range", after, end, nullptr);
  if (close == nullptr) return nullptr;
  local_binding* slot = nullptr;
  for (int64_t i = from; i < to; ++i) {  // i < to <= INT64_MAX: ++i cannot overflow
    if (slot == nullptr) slot = &local_slot(state, var);
    slot->ref = nullptr;
    slot->value = i;
    render_text(state, after, close, scope);
    if (output_too_large(state)) break;
  }
  return close + 10;
}
