#include "template/render.h"

#include <algorithm>
#include <cstring>
#include <list>

#include "template/expr.h"
#include "template/loops.h"

namespace {

FILE* out(const render_state& state) { return state.stream != nullptr ? state.stream : stdout; }

// Plain template text: one write for the whole run when no put_char hook is
// set, otherwise a call per byte.
void put_plain(render_state& state, const char* p, size_t n) {
  if (n == 0) return;
  if (state.put_char == nullptr) {
    fwrite_unlocked(p, 1, n, out(state));
    return;
  }
  for (size_t i = 0; i < n; ++i) state.put_char(&state, p[i]);
}

void put_text(render_state& state, int (*hook)(render_state*, const char*), const char* text) {
  if (hook != nullptr)
    hook(&state, text);
  else
    fputs_unlocked(text, out(state));
}

struct depth_guard {
  explicit depth_guard(render_state& s) : state(s) { ++state.depth; }
  ~depth_guard() { --state.depth; }
  depth_guard(const depth_guard&) = delete;
  depth_guard& operator=(const depth_guard&) = delete;
  render_state& state;
};

// Forgets the nested keys of `row` and of the rows within it (a nested
// array made whole), before `row` goes or is made again.
void forget_nested(const render_state& state, const data_tree* row) {
  if (state.nested.empty()) return;
  std::vector<const data_tree*> inside;
  std::vector<const data_tree*> todo{row};
  while (!todo.empty()) {
    const data_tree* at = todo.back();
    todo.pop_back();
    if (!at->is_object() && !at->is_array()) continue;
    inside.push_back(at);
    for (const data_tree& child : *at) todo.push_back(&child);
  }
  std::erase_if(state.nested, [&inside](const nested_slot& slot) {
    return std::find(inside.begin(), inside.end(), slot.row) != inside.end();
  });
}

// Notes the nested keys of `row`, made as row `i` of `source`, in place of
// those noted for it before.
void note_nested(const render_state& state, data_tree& row, row_source& source, size_t i) {
  forget_nested(state, &row);
  if (!row.is_object()) return;
  for (const std::string_view key : source.nested_keys()) {
    const auto it = row.find(key);
    if (it != row.end() && it->is_null()) state.nested.push_back({&row, &*it, &source, i, key});
  }
}

// The slot whose null is `node`, while it is one; else null.
const nested_slot* nested_at(const render_state& state, const data_tree* node) {
  if (state.nested.empty() || node == nullptr || !node->is_null()) return nullptr;
  for (const nested_slot& slot : state.nested)
    if (slot.node == node) return &slot;
  return nullptr;
}

// Keeps `source` for the render when a row it made is still noted (a
// binding holds it past its loop); else lets it go.
void keep_if_noted(const render_state& state, std::unique_ptr<row_source> source) {
  for (const nested_slot& slot : state.nested)
    if (slot.source == source.get()) {
      state.kept_sources.push_back(std::move(source));
      return;
    }
}

// Makes the array of the nested key at `slot` whole in its row.
void make_nested_whole(const render_state& state, const nested_slot& slot) {
  data_tree* const node = slot.node;
  std::unique_ptr<row_source> rows = slot.source->nested(slot.index, slot.key);
  data_tree array = data_tree::array();
  if (rows != nullptr) {
    array.get_ref<data_tree::array_t&>().reserve(rows->size());
    for (size_t i = 0; i < rows->size(); ++i) {
      data_tree row;
      rows->row(i, row);
      array.push_back(std::move(row));
    }
  }
  // The slot goes before the node changes; the node is the row's own.
  std::erase_if(state.nested, [node](const nested_slot& s) { return s.node == node; });
  *node = std::move(array);
  if (rows != nullptr) {
    for (size_t i = 0; i < node->size(); ++i) note_nested(state, (*node)[i], *rows, i);
    keep_if_noted(state, std::move(rows));
  }
}

// {{#name}} and {{^name}}, tag `t`, once the name has resolved to `value`.
resume render_section(render_state& state, uint32_t t, const data_tree& value, size_t end,
                      const data_tree* scope) {
  const template_tag& tag = state.code->tags()[t];
  const section_close c = state.code->section_end(t, end);
  // No close tag: the opening tag is dropped and the body is plain text.
  if (c.close == section_close::npos) return {tag.after, tag.next_after};
  if (!tag.inverted) {
    switch (value.type()) {
      case data_tree::value_t::boolean:
        if (value.get<bool>()) render_body(state, tag.after, tag.next_after, c.close, scope);
        break;
      case data_tree::value_t::object:
      case data_tree::value_t::array:
        for (const data_tree& element : value) {
          render_body(state, tag.after, tag.next_after, c.close, &element);
          if (output_too_large(state)) break;
        }
        break;
      case data_tree::value_t::null:
        break;
      default:
        render_body(state, tag.after, tag.next_after, c.close, scope);
        break;
    }
  } else {
    const bool empty = (value.is_boolean() && !value.get<bool>()) || value.is_null() ||
                       ((value.is_object() || value.is_array()) && element_count(value) == 0);
    if (empty) render_body(state, tag.after, tag.next_after, c.close, scope);
  }
  return {c.close + tag.close_name.size() + 5, c.next_tag};
}

// {{#name}} and {{^name}}, tag `t`, when the name reaches a stream: as
// render_section with the stream's array as the value.
resume render_streamed_section(render_state& state, uint32_t t, row_stream& stream, size_t end) {
  const template_tag& tag = state.code->tags()[t];
  const section_close c = state.code->section_end(t, end);
  if (c.close == section_close::npos) return {tag.after, tag.next_after};
  if (!tag.inverted)
    render_stream_passes(state, stream, t, c.close, nullptr, nullptr);
  else if (stream.source->rows->size() == 0)
    render_body(state, tag.after, tag.next_after, c.close, nullptr);
  return {c.close + tag.close_name.size() + 5, c.next_tag};
}

// The stream's rows as one array, made on the first use that needs it.
const data_tree& whole_rows(const render_state& state, row_stream& stream) {
  if (!stream.made_whole) {
    row_source& rows = *stream.source->rows;
    stream.whole = data_tree::array();
    stream.whole.get_ref<data_tree::array_t&>().reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      data_tree row;
      rows.row(i, row);
      stream.whole.push_back(std::move(row));
    }
    stream.made_whole = true;
    // The rows stay where they are from here on.
    for (size_t i = 0; i < rows.size(); ++i) note_nested(state, stream.whole[i], rows, i);
  }
  return stream.whole;
}

row_stream* find_stream(const render_state& state, std::string_view key) {
  for (row_stream& stream : state.streams)
    if (stream.source->key == key) return &stream;
  return nullptr;
}

// {{name}} and {{{name}}}, tag `tag`.
resume render_value(render_state& state, const template_tag& tag, const data_tree* scope) {
  const resolved_name r = resolve_name(state, state.code->name(tag.name), scope, true);
  if (r.node == nullptr) return verbatim_tag;
  number_text room;
  const char* text = text_form(*r.node, room);
  if (text == nullptr) return verbatim_tag;
  if (tag.triple && state.put_raw != nullptr)
    put_text(state, state.put_raw, text);
  else
    put_text(state, state.put_escaped, text);
  return {tag.after, tag.next_after};
}

// The tag `t` in a body that ends at `end`. Returns where to go on.
resume render_tag(render_state& state, uint32_t t, size_t end, const data_tree* scope) {
  const template_tag& tag = state.code->tags()[t];
  // A tag whose closing braces lie past the body's end is no tag there.
  if (tag.after <= end) {
    resume next = verbatim_tag;
    switch (tag.kind) {
      case template_tag::verbatim:
        break;
      case template_tag::skip:
        return {tag.after, tag.next_after};
      case template_tag::set:
        bind_set_tag(state, tag, scope);
        return {tag.after, tag.next_after};
      case template_tag::value:
        next = render_value(state, tag, scope);
        break;
      default:
        // Sections, conditionals and loops nest; at the depth bound they
        // are written out verbatim.
        if (state.depth >= max_section_depth) break;
        if (tag.kind == template_tag::cond) {
          next = section_if(state, t, end, scope);
        } else if (tag.kind == template_tag::each) {
          next = section_each(state, t, end, scope);
        } else if (tag.kind == template_tag::range) {
          next = section_range(state, t, end, scope);
        } else if (row_stream* stream = streamed_name(state, state.code->name(tag.name), scope)) {
          next = render_streamed_section(state, t, *stream, end);
        } else if (std::unique_ptr<row_source> rows =
                       nested_rows(state, state.code->name(tag.name), scope)) {
          const section_close c = state.code->section_end(t, end);
          if (c.close == section_close::npos) {
            next = {tag.after, tag.next_after};
          } else {
            if (!tag.inverted)
              render_nested_passes(state, std::move(rows), t, c.close, nullptr, nullptr);
            else if (rows->size() == 0)
              render_body(state, tag.after, tag.next_after, c.close, scope);
            next = {c.close + tag.close_name.size() + 5, c.next_tag};
          }
        } else {
          const resolved_name r = resolve_name(state, state.code->name(tag.name), scope, true);
          if (r.node != nullptr) next = render_section(state, t, *r.node, end, scope);
        }
        break;
    }
    if (next.pos != verbatim_tag.pos) return next;
  }
  put_text(state, state.put_escaped, "{{");
  return {tag.pos + 2, tag.next_verbatim};
}

}  // namespace

namespace {

// follow_path, making whole the nested arrays the path goes through (not
// one it ends at).
const data_tree* follow(const render_state& state, const data_tree& top,
                        std::span<const path_component> path) {
  if (state.nested.empty()) return follow_path(top, path);
  const data_tree* at = &top;
  for (size_t k = 0; k < path.size() && at != nullptr; ++k) {
    if (const nested_slot* slot = nested_at(state, at)) make_nested_whole(state, *slot);
    at = follow_path(*at, path.subspan(k, 1));
  }
  return at;
}

// resolve_name, leaving a nested key's null as it is.
resolved_name find_name(const render_state& state, const name_path& name, const data_tree* scope,
                        bool dot_is_scope) {
  if (dot_is_scope && name.dot) return {scope, false};
  if (name.empty) return {};
  const std::span<const path_component> path = state.code->components(name);
  if (scope != nullptr) {
    if (const data_tree* hit = follow(state, *scope, path)) return {hit, false};
  }
  if (name.count > 0 && static_cast<size_t>(name.local) < state.locals.size()) {
    const local_binding& binding = state.locals[static_cast<size_t>(name.local)];
    if (binding.bound) {
      const data_tree& bound = binding.node();
      const data_tree* hit = name.count == 1 ? &bound : follow(state, bound, path.subspan(1));
      if (hit != nullptr) return {hit, hit == &binding.value};
    }
  }
  if (!path.empty()) {
    if (row_stream* stream = find_stream(state, path[0].key))
      return {follow(state, whole_rows(state, *stream), path.subspan(1)), false};
  }
  if (state.context == nullptr) return {};
  return {follow(state, *state.context, path), false};
}

}  // namespace

resolved_name resolve_name(const render_state& state, const name_path& name, const data_tree* scope,
                           bool dot_is_scope) {
  const resolved_name r = find_name(state, name, scope, dot_is_scope);
  if (const nested_slot* slot = nested_at(state, r.node)) make_nested_whole(state, *slot);
  return r;
}

std::unique_ptr<row_source> nested_rows(const render_state& state, const name_path& name,
                                        const data_tree* scope) {
  if (state.nested.empty()) return nullptr;
  const nested_slot* slot = nested_at(state, find_name(state, name, scope, false).node);
  return slot != nullptr ? slot->source->nested(slot->index, slot->key) : nullptr;
}

void use_streams(render_state& state, std::span<const streamed_rows> streams) {
  state.streams.clear();
  state.streams.reserve(streams.size());
  for (const streamed_rows& s : streams) state.streams.push_back(row_stream{&s, {}, false});
}

row_stream* streamed_name(const render_state& state, const name_path& name,
                          const data_tree* scope) {
  if (state.streams.empty() || name.dot || name.empty || name.count != 1) return nullptr;
  const std::span<const path_component> path = state.code->components(name);
  if (scope != nullptr && follow_path(*scope, path) != nullptr) return nullptr;
  if (name.local >= 0 && static_cast<size_t>(name.local) < state.locals.size() &&
      state.locals[static_cast<size_t>(name.local)].bound)
    return nullptr;
  row_stream* stream = find_stream(state, path[0].key);
  return stream != nullptr && !stream->made_whole ? stream : nullptr;
}

namespace {

// Whether `tree` or one of its descendants is one of `nodes`.
bool holds_any(const data_tree& tree, const std::vector<const data_tree*>& nodes) {
  std::vector<const data_tree*> todo{&tree};
  while (!todo.empty()) {
    const data_tree* at = todo.back();
    todo.pop_back();
    if (std::find(nodes.begin(), nodes.end(), at) != nodes.end()) return true;
    if (at->is_object() || at->is_array())
      for (const data_tree& child : *at) todo.push_back(&child);
  }
  return false;
}

// Drops the rows of state.rows from `first` on that no binding but `skip`
// refers into, except `reuse`, which stays when nothing refers into it and
// is returned null when something does (a new buffer then serves the next
// row). Only rows made since the pass began are looked at: the frames of
// the render that enclose the pass found what they use before it began,
// so bindings are all that can refer into these.
void drop_unbound_rows(render_state& state, std::list<data_tree>::iterator first,
                       const local_binding* skip, data_tree*& reuse) {
  std::vector<const data_tree*> bound;
  for (const local_binding& b : state.locals)
    if (&b != skip && b.bound && b.ref != nullptr) bound.push_back(b.ref);
  for (auto it = first; it != state.rows.end();) {
    const bool held = !bound.empty() && holds_any(*it, bound);
    if (&*it == reuse) {
      if (held) reuse = nullptr;
      ++it;
    } else if (held) {
      ++it;
    } else {
      forget_nested(state, &*it);
      it = state.rows.erase(it);
    }
  }
}

}  // namespace

void render_stream_passes(render_state& state, row_stream& stream, uint32_t t, size_t close,
                          const data_tree* scope, local_binding* slot) {
  const template_tag& tag = state.code->tags()[t];
  row_source& rows = *stream.source->rows;
  const size_t n = rows.size();
  // The rows of this pass, and of passes within it, go behind `last`.
  const auto last = state.rows.empty() ? state.rows.end() : std::prev(state.rows.end());
  const auto made_here = [&] {
    return last == state.rows.end() ? state.rows.begin() : std::next(last);
  };
  data_tree* row = nullptr;
  const bool nests = !rows.nested_keys().empty();
  for (size_t i = 0; i < n; ++i) {
    if (row == nullptr) row = &state.rows.emplace_back();
    forget_nested(state, row);
    rows.row(i, *row);
    if (nests) note_nested(state, *row, rows, i);
    if (slot != nullptr) {
      slot->ref = row;
      slot->value = nullptr;
    }
    render_body(state, tag.after, tag.next_after, close, slot != nullptr ? scope : row);
    if (output_too_large(state)) break;
    // The loop's variable is pointed at the next row; what else refers
    // into this one keeps it.
    if (i + 1 < n) drop_unbound_rows(state, made_here(), slot, row);
  }
  data_tree* none = nullptr;
  drop_unbound_rows(state, made_here(), nullptr, none);
}

void render_nested_passes(render_state& state, std::unique_ptr<row_source> rows, uint32_t t,
                          size_t close, const data_tree* scope, local_binding* slot) {
  // Not one of the page's streams: no name reaches it but through its row.
  const streamed_rows source{{}, rows.get()};
  row_stream stream{&source, {}, false};
  if (rows->size() > 0) render_stream_passes(state, stream, t, close, scope, slot);
  keep_if_noted(state, std::move(rows));
}

local_binding& local_slot(render_state& state, int32_t slot) {
  local_binding& binding = state.locals[static_cast<size_t>(slot)];
  if (!binding.bound) {
    binding.bound = true;
    binding.ref = nullptr;
    binding.value = nullptr;
  }
  return binding;
}

void bind_local(render_state& state, int32_t slot, resolved_name r) {
  if (r.owned) {
    // Copy first: r.node may be the very slot being rebound.
    data_tree copy = *r.node;
    local_binding& binding = local_slot(state, slot);
    binding.ref = nullptr;
    binding.value = std::move(copy);
  } else {
    local_binding& binding = local_slot(state, slot);
    binding.ref = r.node;
    binding.value = nullptr;
  }
}

void render_body(render_state& state, size_t pos, uint32_t t, size_t end, const data_tree* scope) {
  depth_guard guard(state);
  const char* const text = state.code->text().data();
  const std::vector<template_tag>& tags = state.code->tags();
  while (pos < end && !state.too_large) {
    // A tag needs both its braces inside the body.
    if (t == tags.size() || tags[t].pos + 1 >= end) {
      put_plain(state, text + pos, end - pos);
      return;
    }
    put_plain(state, text + pos, tags[t].pos - pos);
    const resume next = render_tag(state, t, end, scope);
    pos = next.pos;
    t = next.tag;
  }
}

void render_parsed(render_state& state, parsed_template& code) {
  state.code = &code;
  state.locals.assign(code.binding_count(), local_binding());
  render_body(state, 0, 0, code.text().size(), nullptr);
}

void render_text(render_state& state, const char* begin, const char* end) {
  parsed_template code(std::string_view(begin, static_cast<size_t>(end - begin)));
  render_parsed(state, code);
  state.code = nullptr;
}

const char* find_close(std::string_view name, const char* from, const char* end,
                       const char** else_pos) {
  if (else_pos != nullptr) *else_pos = nullptr;
  const size_t len = name.size();
  int depth = 1;
  const char* p = from;
  while (p < end) {
    const char* brace = static_cast<const char*>(std::memchr(p, '{', static_cast<size_t>(end - p)));
    if (brace == nullptr || end - brace < 3) return nullptr;
    if (brace[1] != '{') {
      p = brace + 1;
      continue;
    }
    const char c = brace[2];
    const char* const tail = brace + 3;  // just behind the sigil
    const size_t room = static_cast<size_t>(end - tail);
    if (c == '{') {
      p = brace + 3;
    } else if (c == '#' || c == '^') {
      if (else_pos != nullptr && c == '#' && depth == 1 && *else_pos == nullptr && room >= 6 &&
          std::memcmp(tail, "else}}", 6) == 0) {
        *else_pos = brace;
        p = brace + 9;
        continue;
      }
      if (room > len && std::memcmp(tail, name.data(), len) == 0 &&
          (tail[len] == '}' || tail[len] == ':'))
        ++depth;
      p = tail;
    } else if (c == '/') {
      if (room >= len + 2 && std::memcmp(tail, name.data(), len) == 0 && tail[len] == '}' &&
          tail[len + 1] == '}' && --depth == 0)
        return brace;
      p = tail;
    } else {
      p = brace + 2;
    }
  }
  return nullptr;
}

const char* find_section_close(close_index& closes, std::string_view name, const char* from,
                               const char* end, const char** else_pos) {
  if (closes.answers(name, from, end, else_pos != nullptr))
    return closes.find(name, from, end, else_pos);
  return find_close(name, from, end, else_pos);
}

bool output_too_large(render_state& state) {
  if (state.max_output == 0 || state.too_large) return state.too_large;
  const off_t written = ftello(out(state));
  if (written >= 0 && static_cast<uint64_t>(written) > state.max_output) state.too_large = true;
  return state.too_large;
}
