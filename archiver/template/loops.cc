#include "template/loops.h"

#include "template/expr.h"

resume section_each(render_state& state, uint32_t t, size_t end, const data_tree* scope) {
  const template_tag& tag = state.code->tags()[t];
  if (row_stream* stream = streamed_name(state, state.code->name(tag.name), scope)) {
    const section_close c = state.code->section_end(t, end);
    if (c.close == section_close::npos) return verbatim_tag;
    if (stream->source->rows->size() > 0)
      render_stream_passes(state, *stream, t, c.close, scope, &local_slot(state, tag.binding));
    return {c.close + 9, c.next_tag};
  }
  if (std::unique_ptr<row_source> rows = nested_rows(state, state.code->name(tag.name), scope)) {
    const section_close c = state.code->section_end(t, end);
    if (c.close == section_close::npos) return verbatim_tag;
    local_binding* slot = rows->size() > 0 ? &local_slot(state, tag.binding) : nullptr;
    render_nested_passes(state, std::move(rows), t, c.close, scope, slot);
    return {c.close + 9, c.next_tag};
  }
  const resolved_name r = resolve_name(state, state.code->name(tag.name), scope, false);
  // Only integers are ever owned by a binding, so an array or object found
  // here belongs to the page's tree and outlives every rebinding of var.
  if (r.node == nullptr || !(r.node->is_array() || r.node->is_object())) return verbatim_tag;
  const section_close c = state.code->section_end(t, end);
  if (c.close == section_close::npos) return verbatim_tag;
  local_binding* slot = nullptr;
  for (const data_tree& element : *r.node) {
    if (slot == nullptr) slot = &local_slot(state, tag.binding);
    slot->ref = &element;
    slot->value = nullptr;
    render_body(state, tag.after, tag.next_after, c.close, scope);
    if (output_too_large(state)) break;
  }
  return {c.close + 9, c.next_tag};
}

resume section_range(render_state& state, uint32_t t, size_t end, const data_tree* scope) {
  const template_tag& tag = state.code->tags()[t];
  int64_t from = 0;
  int64_t to = 0;
  if (!eval_expr(state.code->expr(tag.expr[0]), scope, state, &from) ||
      !eval_expr(state.code->expr(tag.expr[1]), scope, state, &to))
    return verbatim_tag;
  const section_close c = state.code->section_end(t, end);
  if (c.close == section_close::npos) return verbatim_tag;
  local_binding* slot = nullptr;
  for (int64_t i = from; i < to; ++i) {  // i < to <= INT64_MAX: ++i cannot overflow
    if (slot == nullptr) slot = &local_slot(state, tag.binding);
    slot->ref = nullptr;
    slot->value = i;
    render_body(state, tag.after, tag.next_after, c.close, scope);
    if (output_too_large(state)) break;
  }
  return {c.close + 10, c.next_tag};
}
