#include "template/render.h"

#include <cstring>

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

// The first occurrence of `needle` in [from, end), remembering the last
// answer: a search from a later start that does not pass the remembered hit
// has the same answer. This keeps a long line full of "{{" linear.
struct search_memo {
  const char* from = nullptr;
  const char* hit = nullptr;

  const char* find(const char* start, const char* end, std::string_view needle) {
    if (from != nullptr && start >= from && (hit == nullptr || start <= hit)) return hit;
    from = start;
    // The needles are one to three bytes: a search for the first byte
    // (memchr) and a compare is far quicker than memmem, which goes byte by
    // byte for two-byte needles.
    const std::string_view text(start, static_cast<size_t>(end - start));
    const size_t at = text.find(needle);
    hit = at == std::string_view::npos ? nullptr : start + at;
    return hit;
  }
};

struct scan_memos {
  search_memo close2, close3, newline, open2;
};

constexpr bool is_sigil(char c) { return c == '!' || c == '#' || c == '^' || c == '/' || c == ':'; }

struct depth_guard {
  explicit depth_guard(render_state& s) : state(s) { ++state.depth; }
  ~depth_guard() { --state.depth; }
  depth_guard(const depth_guard&) = delete;
  depth_guard& operator=(const depth_guard&) = delete;
  render_state& state;
};

// A section kind handled by a function of its own: {{#if:...}},
// {{#each:...}}, {{#range:...}}, tested in this order.
using section_handler = const char* (*)(render_state&, std::string_view, const char*, const char*,
                                        const data_tree*);
struct section_form {
  std::string_view prefix;
  section_handler handler;
};
constexpr section_form section_forms[] = {
    {"if:", section_if},
    {"each:", section_each},
    {"range:", section_range},
};

// {{#name}} and {{^name}} once the name has resolved to `value`. Returns the
// position to go on at.
const char* render_section(render_state& state, char sigil, std::string_view name,
                           const data_tree& value, const char* after, const char* end,
                           const data_tree* scope) {
  const char* close = find_section_close(state, name, after, end, nullptr);
  if (close == nullptr) return after;  // opening tag dropped, body is plain text
  if (sigil == '#') {
    switch (value.type()) {
      case data_tree::value_t::boolean:
        if (value.get<bool>()) render_text(state, after, close, scope);
        break;
      case data_tree::value_t::object:
      case data_tree::value_t::array:
        for (const data_tree& element : value) {
          render_text(state, after, close, &element);
          if (output_too_large(state)) break;
        }
        break;
      case data_tree::value_t::null:
        break;
      default:
        render_text(state, after, close, scope);
        break;
    }
  } else {
    const bool empty = (value.is_boolean() && !value.get<bool>()) || value.is_null() ||
                       ((value.is_object() || value.is_array()) && element_count(value) == 0);
    if (empty) render_text(state, after, close, scope);
  }
  return close + name.size() + 5;
}

// The tag whose two left braces are at p (p + 1 < end). Returns the
// position to go on at.
const char* render_tag(render_state& state, const char* p, const char* end, const data_tree* scope,
                       scan_memos& memos) {
  const char* const verbatim = p + 2;
  const bool triple = p + 2 < end && p[2] == '{';
  const char* const body = p + (triple ? 3 : 2);
  const char* close =
      triple ? memos.close3.find(body, end, "}}}") : memos.close2.find(body, end, "}}");
  if (close != nullptr) {
    const char* newline = memos.newline.find(body, end, "\n");
    if (newline != nullptr && newline < close) close = nullptr;
  }
  if (close == nullptr) {
    put_text(state, state.put_escaped, "{{");
    return verbatim;
  }
  const char* const after = close + (triple ? 3 : 2);

  const char sigil = body < close && is_sigil(*body) ? *body : '\0';
  if (sigil == '/' || sigil == '!') return after;
  // A body that holds another tag's opening names nothing: no name,
  // expression or binding holds "{{", so such a tag comes out verbatim.
  // Said at once, this keeps a long line of unclosed openings linear: each
  // of their bodies would run to the same far close and be read again.
  const char* const inner = memos.open2.find(body, end, "{{");
  if (inner != nullptr && inner < close) {
    put_text(state, state.put_escaped, "{{");
    return verbatim;
  }
  const char* const name_begin = body + (sigil != '\0' ? 1 : 0);
  const std::string_view name(name_begin, static_cast<size_t>(close - name_begin));
  if (name.empty()) {
    put_text(state, state.put_escaped, "{{");
    return verbatim;
  }

  if (sigil == ':') {
    if (bind_set_tag(state, name, scope)) {
      put_text(state, state.put_escaped, "{{");
      return verbatim;
    }
    return after;
  }

  const bool nests = sigil == '#' || sigil == '^';
  if (nests && state.depth >= max_section_depth) {
    put_text(state, state.put_escaped, "{{");
    return verbatim;
  }
  if (sigil == '#') {
    for (const section_form& form : section_forms) {
      if (!name.starts_with(form.prefix)) continue;
      const char* next = form.handler(state, name.substr(form.prefix.size()), after, end, scope);
      if (next != nullptr) return next;
      put_text(state, state.put_escaped, "{{");
      return verbatim;
    }
  }

  const resolved_name r = resolve_name(state, name, scope, true);
  if (r.node == nullptr) {
    put_text(state, state.put_escaped, "{{");
    return verbatim;
  }
  if (nests) return render_section(state, sigil, name, *r.node, after, end, scope);

  number_text room;
  const char* text = text_form(*r.node, room);
  if (text == nullptr) {
    put_text(state, state.put_escaped, "{{");
    return verbatim;
  }
  if (triple && state.put_raw != nullptr)
    put_text(state, state.put_raw, text);
  else
    put_text(state, state.put_escaped, text);
  return after;
}

}  // namespace

resolved_name resolve_name(const render_state& state, std::string_view name, const data_tree* scope,
                           bool dot_is_scope) {
  if (dot_is_scope && name == ".") return {scope, false};
  if (scope != nullptr) {
    if (const data_tree* hit = lookup_path(*scope, name)) return {hit, false};
  }
  if (!state.locals.empty()) {
    // The first component names the binding; the rest is a path into it.
    const size_t first = name.find_first_not_of('.');
    if (first != std::string_view::npos) {
      const size_t stop = name.find('.', first);
      const std::string_view key = name.substr(first, stop - first);
      auto it = state.locals.find(key);
      if (it != state.locals.end()) {
        const data_tree& bound = it->second.node();
        const std::string_view rest =
            stop == std::string_view::npos ? std::string_view() : name.substr(stop);
        const data_tree* hit = rest.find_first_not_of('.') == std::string_view::npos
                                   ? &bound
                                   : lookup_path(bound, rest);
        if (hit != nullptr) return {hit, hit == &it->second.value};
      }
    }
  }
  if (state.context == nullptr) return {};
  return {lookup_path(*state.context, name), false};
}

local_binding& local_slot(render_state& state, std::string_view name) {
  auto it = state.locals.find(name);
  if (it == state.locals.end()) it = state.locals.emplace(std::string(name), local_binding()).first;
  return it->second;
}

void bind_local(render_state& state, std::string_view name, resolved_name r) {
  if (r.owned) {
    // Copy first: r.node may be the very slot being rebound.
    data_tree copy = *r.node;
    local_binding& slot = local_slot(state, name);
    slot.ref = nullptr;
    slot.value = std::move(copy);
  } else {
    local_binding& slot = local_slot(state, name);
    slot.ref = r.node;
    slot.value = nullptr;
  }
}

void render_text(render_state& state, const char* begin, const char* end, const data_tree* scope) {
  if (state.depth == 0) state.closes.reset(begin, end);
  depth_guard guard(state);
  scan_memos memos;
  const char* p = begin;
  while (p < end && !state.too_large) {
    const char* brace = static_cast<const char*>(std::memchr(p, '{', static_cast<size_t>(end - p)));
    if (brace == nullptr) {
      put_plain(state, p, static_cast<size_t>(end - p));
      return;
    }
    if (brace + 1 == end || brace[1] != '{') {
      put_plain(state, p, static_cast<size_t>(brace + 1 - p));
      p = brace + 1;
      continue;
    }
    put_plain(state, p, static_cast<size_t>(brace - p));
    p = render_tag(state, brace, end, scope, memos);
  }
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

const char* find_section_close(render_state& state, std::string_view name, const char* from,
                               const char* end, const char** else_pos) {
  if (state.closes.answers(name, from, end, else_pos != nullptr))
    return state.closes.find(name, from, end, else_pos);
  return find_close(name, from, end, else_pos);
}

bool output_too_large(render_state& state) {
  if (state.max_output == 0 || state.too_large) return state.too_large;
  const off_t written = ftello(out(state));
  if (written >= 0 && static_cast<uint64_t>(written) > state.max_output) state.too_large = true;
  return state.too_large;
}
