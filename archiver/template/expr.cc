#include "template/expr.h"

namespace {

struct expr_parser {
  const char* cur;
  const char* end;
  const data_tree* scope;
  const render_state& state;
  bool failed = false;
  int paren_depth = 0;
};

int64_t parse_or(expr_parser& e);

void skip_blanks(expr_parser& e) {
  while (e.cur < e.end && (*e.cur == ' ' || *e.cur == '\t')) ++e.cur;
}

bool next_is(const expr_parser& e, std::string_view op) {
  return static_cast<size_t>(e.end - e.cur) >= op.size() &&
         std::string_view(e.cur, op.size()) == op;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Arithmetic wraps around, as two's complement does.
int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int64_t parse_unary(expr_parser& e) {
  // A run of minus signs negates once per sign; no recursion needed.
  bool negate = false;
  for (;;) {
    skip_blanks(e);
    if (e.cur < e.end && *e.cur == '-') {
      negate = !negate;
      ++e.cur;
      continue;
    }
    break;
  }
  int64_t value = 0;
  if (e.cur == e.end) {
    e.failed = true;
  } else if (*e.cur == '(') {
    ++e.cur;
    if (++e.paren_depth > max_paren_depth) {
      e.failed = true;
      return 0;
    }
    value = parse_or(e);
    --e.paren_depth;
    skip_blanks(e);
    if (e.cur < e.end && *e.cur == ')')
      ++e.cur;
    else
      e.failed = true;
  } else if (is_digit(*e.cur)) {
    uint64_t acc = 0;
    while (e.cur < e.end && is_digit(*e.cur)) acc = acc * 10 + static_cast<uint64_t>(*e.cur++ - '0');
    value = static_cast<int64_t>(acc);
  } else if (is_letter(*e.cur) || *e.cur == '_') {
    const char* start = e.cur;
    while (e.cur < e.end && (is_letter(*e.cur) || is_digit(*e.cur) || *e.cur == '_' || *e.cur == '.'))
      ++e.cur;
    const resolved_name r =
        resolve_name(e.state, std::string_view(start, static_cast<size_t>(e.cur - start)), e.scope,
                     false);
    if (r.node != nullptr)
      value = integer_value(*r.node);
    else
      e.failed = true;
  } else {
    e.failed = true;
  }
  return negate ? wrap_sub(0, value) : value;
}

int64_t parse_additive(expr_parser& e) {
  int64_t value = parse_unary(e);
  while (!e.failed) {
    skip_blanks(e);
    if (e.cur == e.end || (*e.cur != '+' && *e.cur != '-')) break;
    const bool plus = *e.cur++ == '+';
    const int64_t rhs = parse_unary(e);
    value = plus ? wrap_add(value, rhs) : wrap_sub(value, rhs);
  }
  return value;
}

int64_t parse_compare(expr_parser& e) {
  const int64_t lhs = parse_additive(e);
  if (e.failed) return 0;
  skip_blanks(e);
  enum { eq, ne, le, ge, lt, gt } op;
  if (next_is(e, "==")) op = eq;
  else if (next_is(e, "!=")) op = ne;
  else if (next_is(e, "<=")) op = le;
  else if (next_is(e, ">=")) op = ge;
  else if (next_is(e, "<")) op = lt;
  else if (next_is(e, ">")) op = gt;
  else return lhs;
  e.cur += op == lt || op == gt ? 1 : 2;
  const int64_t rhs = parse_additive(e);
  switch (op) {
    case eq: return lhs == rhs;
    case ne: return lhs != rhs;
    case le: return lhs <= rhs;
    case ge: return lhs >= rhs;
    case lt: return lhs < rhs;
    case gt: return lhs > rhs;
  }
  return 0;
}

int64_t parse_and(expr_parser& e) {
  int64_t value = parse_compare(e);
  while (!e.failed) {
    skip_blanks(e);
    if (!next_is(e, "&&")) break;
    e.cur += 2;
    const int64_t rhs = parse_compare(e);
    value = value != 0 && rhs != 0;
  }
  return value;
}

int64_t parse_or(expr_parser& e) {
  int64_t value = parse_and(e);
  while (!e.failed) {
    skip_blanks(e);
    if (!next_is(e, "||")) break;
    e.cur += 2;
    const int64_t rhs = parse_and(e);
    value = value != 0 || rhs != 0;
  }
  return value;
}

}  // namespace

bool eval_expr(std::string_view text, const data_tree* scope, const render_state& state,
               int64_t* result) {
  expr_parser e{text.data(), text.data() + text.size(), scope, state};
  *result = parse_or(e);
  skip_blanks(e);
  return !e.failed && e.cur == e.end;
}

const char* section_if(render_state& state, std::string_view cond, const char* after,
                       const char* end, const data_tree* scope) {
  const char* else_pos = nullptr;
  const char* close = find_section_close(state, "if", after, end, &else_pos);
  if (close == nullptr) return nullptr;
  int64_t value = 0;
  if (!eval_expr(cond, scope, state, &value)) return nullptr;
  if (value != 0)
    render_text(state, after, else_pos != nullptr ? else_pos : close, scope);
  else if (else_pos != nullptr)
    render_text(state, else_pos + 9, close, scope);
  return close + 7;
}

bool bind_set_tag(render_state& state, std::string_view body, const data_tree* scope) {
  const size_t eq = body.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == body.size()) return true;
  const std::string_view name = body.substr(0, eq);
  const std::string_view value = body.substr(eq + 1);
  if (const resolved_name r = resolve_name(state, value, scope, false); r.node != nullptr) {
    bind_local(state, name, r);
    return false;
  }
  int64_t n = 0;
  if (eval_expr(value, scope, state, &n)) {
    local_binding& slot = local_slot(state, name);
    slot.ref = nullptr;
    slot.value = n;
  }
  return false;
}
