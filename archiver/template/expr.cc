#include "template/expr.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

// Reads the text once and writes its ops in evaluation order, counting the
// values the stack will hold.
struct expr_compiler {
  const char* cur;
  const char* end;
  parsed_template& code;
  bool failed = false;
  int paren_depth = 0;
  uint32_t depth = 0;
  uint32_t most = 0;

  void emit(expr_op::code_t op, uint32_t name = 0, int64_t number = 0) {
    code.op_list().push_back({op, name, number});
    if (op == expr_op::literal || op == expr_op::lookup) {
      most = std::max(most, ++depth);
    } else if (op != expr_op::negate) {
      --depth;
    }
  }
};

void parse_or(expr_compiler& e);

void skip_blanks(expr_compiler& e) {
  while (e.cur < e.end && (*e.cur == ' ' || *e.cur == '\t')) ++e.cur;
}

bool next_is(const expr_compiler& e, std::string_view op) {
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

void parse_unary(expr_compiler& e) {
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
  if (e.cur == e.end) {
    e.failed = true;
  } else if (*e.cur == '(') {
    ++e.cur;
    if (++e.paren_depth > max_paren_depth) {
      e.failed = true;
      return;
    }
    parse_or(e);
    --e.paren_depth;
    skip_blanks(e);
    if (e.cur < e.end && *e.cur == ')')
      ++e.cur;
    else
      e.failed = true;
  } else if (is_digit(*e.cur)) {
    uint64_t acc = 0;
    while (e.cur < e.end && is_digit(*e.cur))
      acc = acc * 10 + static_cast<uint64_t>(*e.cur++ - '0');
    e.emit(expr_op::literal, 0, static_cast<int64_t>(acc));
  } else if (is_letter(*e.cur) || *e.cur == '_') {
    const char* start = e.cur;
    while (e.cur < e.end &&
           (is_letter(*e.cur) || is_digit(*e.cur) || *e.cur == '_' || *e.cur == '.'))
      ++e.cur;
    e.emit(expr_op::lookup,
           e.code.add_name(std::string_view(start, static_cast<size_t>(e.cur - start))));
  } else {
    e.failed = true;
  }
  if (negate && !e.failed) e.emit(expr_op::negate);
}

void parse_additive(expr_compiler& e) {
  parse_unary(e);
  while (!e.failed) {
    skip_blanks(e);
    if (e.cur == e.end || (*e.cur != '+' && *e.cur != '-')) break;
    const bool plus = *e.cur++ == '+';
    parse_unary(e);
    e.emit(plus ? expr_op::add : expr_op::sub);
  }
}

void parse_compare(expr_compiler& e) {
  parse_additive(e);
  if (e.failed) return;
  skip_blanks(e);
  expr_op::code_t op;
  if (next_is(e, "=="))
    op = expr_op::eq;
  else if (next_is(e, "!="))
    op = expr_op::ne;
  else if (next_is(e, "<="))
    op = expr_op::le;
  else if (next_is(e, ">="))
    op = expr_op::ge;
  else if (next_is(e, "<"))
    op = expr_op::lt;
  else if (next_is(e, ">"))
    op = expr_op::gt;
  else
    return;
  e.cur += op == expr_op::lt || op == expr_op::gt ? 1 : 2;
  parse_additive(e);
  e.emit(op);
}

void parse_and(expr_compiler& e) {
  parse_compare(e);
  while (!e.failed) {
    skip_blanks(e);
    if (!next_is(e, "&&")) break;
    e.cur += 2;
    parse_compare(e);
    e.emit(expr_op::both);
  }
}

void parse_or(expr_compiler& e) {
  parse_and(e);
  while (!e.failed) {
    skip_blanks(e);
    if (!next_is(e, "||")) break;
    e.cur += 2;
    parse_and(e);
    e.emit(expr_op::either);
  }
}

// Runs the ops over a stack of at least e.stack values.
bool run(const expr_code& e, const data_tree* scope, const render_state& state, int64_t* stack,
         int64_t* result) {
  const parsed_template& code = *state.code;
  int64_t* top = stack;  // one past the topmost value
  for (const expr_op& op : code.ops(e)) {
    switch (op.code) {
      case expr_op::literal:
        *top++ = op.number;
        continue;
      case expr_op::lookup: {
        const resolved_name r = resolve_name(state, code.name(op.name), scope, false);
        if (r.node == nullptr) return false;
        *top++ = integer_value(*r.node);
        continue;
      }
      case expr_op::negate:
        top[-1] = wrap_sub(0, top[-1]);
        continue;
      default:
        break;
    }
    const int64_t rhs = *--top;
    int64_t& lhs = top[-1];
    switch (op.code) {
      case expr_op::add:
        lhs = wrap_add(lhs, rhs);
        break;
      case expr_op::sub:
        lhs = wrap_sub(lhs, rhs);
        break;
      case expr_op::eq:
        lhs = lhs == rhs;
        break;
      case expr_op::ne:
        lhs = lhs != rhs;
        break;
      case expr_op::le:
        lhs = lhs <= rhs;
        break;
      case expr_op::ge:
        lhs = lhs >= rhs;
        break;
      case expr_op::lt:
        lhs = lhs < rhs;
        break;
      case expr_op::gt:
        lhs = lhs > rhs;
        break;
      case expr_op::both:
        lhs = lhs != 0 && rhs != 0;
        break;
      case expr_op::either:
        lhs = lhs != 0 || rhs != 0;
        break;
      default:
        break;
    }
  }
  *result = stack[0];
  return true;
}

}  // namespace

expr_code compile_expr(std::string_view text, parsed_template& code) {
  expr_code result;
  result.first = static_cast<uint32_t>(code.op_list().size());
  expr_compiler e{text.data(), text.data() + text.size(), code};
  parse_or(e);
  skip_blanks(e);
  result.valid = !e.failed && e.cur == e.end;
  if (!result.valid) code.op_list().resize(result.first);  // never run
  result.count = static_cast<uint32_t>(code.op_list().size()) - result.first;
  result.stack = e.most;
  return result;
}

bool eval_expr(const expr_code& e, const data_tree* scope, const render_state& state,
               int64_t* result) {
  if (!e.valid) return false;
  // Expressions of templates hold a few values at once; only a deep nest
  // of parentheses needs more room than this.
  int64_t room[32];
  if (e.stack <= std::size(room)) return run(e, scope, state, room, result);
  const std::unique_ptr<int64_t[]> big(new int64_t[e.stack]);
  return run(e, scope, state, big.get(), result);
}

resume section_if(render_state& state, uint32_t t, size_t end, const data_tree* scope) {
  const section_close& c = state.code->section_end(t, end);
  if (c.close == section_close::npos) return verbatim_tag;
  const template_tag& tag = state.code->tags()[t];
  int64_t value = 0;
  if (!eval_expr(state.code->expr(tag.expr[0]), scope, state, &value)) return verbatim_tag;
  // The memo may be refilled by the bodies' own sections: keep what is needed.
  const section_close taken = c;
  if (value != 0)
    render_body(state, tag.after, tag.next_after,
                taken.else_at != section_close::npos ? taken.else_at : taken.close, scope);
  else if (taken.else_at != section_close::npos)
    render_body(state, taken.else_at + 9, taken.else_next_tag, taken.close, scope);
  return {taken.close + 7, taken.next_tag};
}

void bind_set_tag(render_state& state, const template_tag& tag, const data_tree* scope) {
  const parsed_template& code = *state.code;
  if (const resolved_name r = resolve_name(state, code.name(tag.name), scope, false);
      r.node != nullptr) {
    bind_local(state, tag.binding, r);
    return;
  }
  int64_t n = 0;
  if (eval_expr(code.expr(tag.expr[0]), scope, state, &n)) {
    local_binding& slot = local_slot(state, tag.binding);
    slot.ref = nullptr;
    slot.value = n;
  }
}
