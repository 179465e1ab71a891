#include "template/parsed_template.h"

#include <algorithm>

#include "template/expr.h"
#include "template/render.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// The first occurrence of a needle at or behind a start, remembering the
// last answer: a search from a later start that does not pass the
// remembered hit has the same answer. Tags are read in text order, so this
// keeps a long line full of "{{" linear.
struct search_memo {
  size_t from = npos;
  size_t hit = npos;

  size_t find(std::string_view text, size_t start, std::string_view needle) {
    if (from != npos && start >= from && start <= hit) return hit;
    from = start;
    hit = text.find(needle, start);
    return hit;
  }
};

constexpr bool is_sigil(char c) { return c == '!' || c == '#' || c == '^' || c == '/' || c == ':'; }

// Reads the tag whose body [body, close) lies on one line, as the renderer
// treats it; a tag it would write out verbatim whatever the data keeps the
// kind `verbatim`.
void read_tag(parsed_template& code, template_tag& t, size_t body, size_t close,
              search_memo& open2) {
  const std::string_view text = code.text();
  const char sigil = body < close && is_sigil(text[body]) ? text[body] : '\0';
  if (sigil == '/' || sigil == '!') {
    t.kind = template_tag::skip;
    return;
  }
  // A body that holds another tag's opening names nothing: no name,
  // expression or binding holds "{{".
  if (open2.find(text, body, "{{") < close) return;
  const size_t name_begin = body + (sigil != '\0' ? 1 : 0);
  const std::string_view name = text.substr(name_begin, close - name_begin);
  if (name.empty()) return;

  if (sigil == ':') {
    const size_t eq = name.find('=');
    if (eq == npos || eq == 0 || eq + 1 == name.size()) return;
    t.kind = template_tag::set;
    t.binding = code.add_binding(name.substr(0, eq));
    t.name = code.add_name(name.substr(eq + 1));
    t.expr[0] = code.add_expr(name.substr(eq + 1));
    return;
  }
  if (sigil == '#' && name.starts_with("if:")) {
    t.kind = template_tag::cond;
    t.close_name = "if";
    t.expr[0] = code.add_expr(name.substr(3));
    return;
  }
  if (sigil == '#' && name.starts_with("each:")) {
    const std::string_view clause = name.substr(5);
    const size_t eq = clause.find('=');
    if (eq == npos || eq == 0) return;
    t.kind = template_tag::each;
    t.close_name = "each";
    t.binding = code.add_binding(clause.substr(0, eq));
    t.name = code.add_name(clause.substr(eq + 1));
    return;
  }
  if (sigil == '#' && name.starts_with("range:")) {
    const std::string_view clause = name.substr(6);
    const size_t eq = clause.find('=');
    if (eq == npos || eq == 0) return;
    const size_t comma = clause.find(',', eq + 1);
    if (comma == npos) return;
    t.kind = template_tag::range;
    t.close_name = "range";
    t.binding = code.add_binding(clause.substr(0, eq));
    t.expr[0] = code.add_expr(clause.substr(eq + 1, comma - eq - 1));
    t.expr[1] = code.add_expr(clause.substr(comma + 1));
    return;
  }
  t.name = code.add_name(name);
  if (sigil == '#' || sigil == '^') {
    t.kind = template_tag::section;
    t.inverted = sigil == '^';
    t.close_name = name;
  } else {
    t.kind = template_tag::value;
  }
}

}  // namespace

parsed_template::parsed_template(std::string_view text) : text_(text) {
  closes_.reset(text.data(), text.data() + text.size());
  // Every "{{", overlapping ones included: a tag written out verbatim is
  // followed by the text behind its "{{", which may open a tag at once.
  for (size_t at = text.find("{{"); at != npos; at = text.find("{{", at + 1))
    tags_.emplace_back().pos = at;
  search_memo close2, close3, newline, open2;
  for (template_tag& t : tags_) {
    const size_t body = t.pos + (t.pos + 2 < text.size() && text[t.pos + 2] == '{' ? 3 : 2);
    t.triple = body == t.pos + 3;
    const size_t close = t.triple ? close3.find(text, body, "}}}") : close2.find(text, body, "}}");
    t.after = npos;
    if (close != npos && newline.find(text, body, "\n") >= close) {
      t.after = close + (t.triple ? 3 : 2);
      read_tag(*this, t, body, close, open2);
    }
  }
  uint32_t next = 0;
  for (template_tag& t : tags_) {
    while (next < tags_.size() && tags_[next].pos < t.pos + 2) ++next;
    t.next_verbatim = next;
    if (t.after != npos) t.next_after = tag_at(t.after);
  }
}

uint32_t parsed_template::tag_at(size_t pos) const {
  const auto it = std::lower_bound(tags_.begin(), tags_.end(), pos,
                                   [](const template_tag& t, size_t p) { return t.pos < p; });
  return static_cast<uint32_t>(it - tags_.begin());
}

uint32_t parsed_template::add_name(std::string_view text) {
  name_path n;
  n.dot = text == ".";
  n.empty = text.empty();
  n.first = static_cast<uint32_t>(components_.size());
  for (const path_component& c : split_path(text)) {
    components_.push_back(c);
    // A first component shares its slot with the bindings of that name,
    // whichever of them the text shows first.
    if (n.count++ == 0) n.local = add_binding(c.key);
  }
  names_.push_back(n);
  return static_cast<uint32_t>(names_.size() - 1);
}

uint32_t parsed_template::add_expr(std::string_view text) {
  exprs_.push_back(compile_expr(text, *this));
  return static_cast<uint32_t>(exprs_.size() - 1);
}

int32_t parsed_template::add_binding(std::string_view name) {
  return bindings_.try_emplace(name, static_cast<int32_t>(bindings_.size())).first->second;
}

int32_t parsed_template::binding(std::string_view name) const {
  const auto it = bindings_.find(name);
  return it == bindings_.end() ? -1 : it->second;
}

const section_close& parsed_template::section_end(uint32_t i, size_t end) {
  template_tag& t = tags_[i];
  section_close& m = t.memo;
  if (m.end == end) return m;
  const char* const base = text_.data();
  const char* else_pos = nullptr;
  const char* close = find_section_close(closes_, t.close_name, base + t.after, base + end,
                                         t.kind == template_tag::cond ? &else_pos : nullptr);
  m = section_close{};
  m.end = end;
  if (close != nullptr) {
    m.close = static_cast<size_t>(close - base);
    m.next_tag = tag_at(m.close + t.close_name.size() + 5);
  }
  if (else_pos != nullptr) {
    m.else_at = static_cast<size_t>(else_pos - base);
    m.else_next_tag = tag_at(m.else_at + 9);
  }
  return m;
}
