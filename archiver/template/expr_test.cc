#include "template/expr.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <utility>

#include "template/render_testing.h"

namespace {

struct expr_case {
  const char* text;
  bool valid;
  int64_t value;
};

// Evaluated over the data below, at top level.
constexpr const char* expr_data =
    R"({"n":5,"zero":0,"a":{"b":7},"b":2,"f":2.9,"neg":-2.9,"t":true,"s":"12",
        "big":18446744073709551615,"huge":1e300,"list":[3,4]})";

const expr_case expr_cases[] = {
    {"1+2-3", true, 0},
    {"2-1-1", true, 0},
    {"1 < 2 && 2 < 1 || 1", true, 1},
    {"1 || 0 && 0", true, 1},
    {"n != 0", true, 1},
    {"n", true, 5},
    {"n && 3", true, 1},
    {"(1 < 2) == 1", true, 1},
    {"1 < 2 == 1", false, 0},
    {"1 < 2 < 3", false, 0},
    {"-(2+3)", true, -5},
    {"--1", true, 1},
    {"- - 1", true, 1},
    {"3-+1", false, 0},
    {"+1", false, 0},
    {"!1", false, 0},
    {"x > 1", false, 0},
    {"0 && x", false, 0},
    {"1 || x", false, 0},
    {"a.b", true, 7},
    {"a-b", true, -2},  // an object's integer value is 0
    {"n-b", true, 3},
    {"list.1", true, 4},
    {" \t1 + 1\t ", true, 2},
    {"1 & & 1", false, 0},
    {"1 &&", false, 0},
    {"1 = 1", false, 0},
    {"1 2", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"(1", false, 0},
    {"1)", false, 0},
    {"010", true, 10},
    {"2a", false, 0},
    {"5 >= 5", true, 1},
    {"5 <= 4", true, 0},
    {"5 > 4", true, 1},
    {"4 < 5", true, 1},
    {"5 == 5", true, 1},
    {"-1 < 0", true, 1},
    {"f", true, 2},
    {"neg", true, -2},
    {"t + t", true, 2},
    {"s", true, 0},
    {"a", true, 0},
    {"big", true, INT64_MAX},
    {"huge", true, INT64_MAX},
    {"9223372036854775807 + 1", true, INT64_MIN},
    {"18446744073709551617", true, 1},
    {"-9223372036854775807 - 1 < 0", true, 1},
    {"_x", false, 0},
    {".", false, 0},
};

// Compiles `text` into a form of its own and evaluates it over `data`, with
// the scope item `scope` and the integer bindings `bound`.
std::optional<int64_t> evaluate(std::string_view text, const data_tree& data,
                                const data_tree* scope = nullptr,
                                std::initializer_list<std::pair<const char*, int64_t>> bound = {}) {
  parsed_template code("");
  const expr_code e = compile_expr(text, code);
  render_state state;
  state.code = &code;
  state.context = &data;
  state.locals.resize(code.binding_count());
  for (const auto& [name, value] : bound) {
    const int32_t slot = code.binding(name);
    if (slot < 0) continue;  // a name the expression does not use
    local_slot(state, slot).value = value;
  }
  int64_t value = 0;
  if (!eval_expr(e, scope, state, &value)) return std::nullopt;
  return value;
}

TEST(EvalExpr, Table) {
  const data_tree data = json(expr_data);
  for (const expr_case& c : expr_cases) {
    SCOPED_TRACE(c.text);
    const std::optional<int64_t> value = evaluate(c.text, data);
    EXPECT_EQ(value.has_value(), c.valid);
    if (value && c.valid) {
      EXPECT_EQ(*value, c.value);
    }
  }
}

TEST(EvalExpr, NamesResolveInScopeThenLocalsThenContext) {
  const data_tree data = json(R"({"v":1,"w":1,"item":{"v":100}})");
  EXPECT_EQ(evaluate("v + w", data, &data["item"], {{"v", 10}, {"w", 20}}), 120);
  EXPECT_EQ(evaluate("v + w", data, nullptr, {{"v", 10}, {"w", 20}}), 30);
  EXPECT_EQ(evaluate("v + w", data, nullptr, {{"w", 20}}), 21);
}

TEST(EvalExpr, DeepParenthesesAreInvalidNotACrash) {
  const data_tree data = json("{}");
  const std::string within =
      std::string(max_paren_depth, '(') + "1" + std::string(max_paren_depth, ')');
  EXPECT_EQ(evaluate(within, data), 1);
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_EQ(evaluate(deep, data), std::nullopt);
  const std::string minus(100000, '-');
  EXPECT_EQ(evaluate(minus + "7", data), 7);
  // Values wait on the stack at every level of parentheses.
  std::string nested;
  for (int i = 0; i < max_paren_depth; ++i) nested += "1 || 1 && 1 == 1 + (";
  nested += "1" + std::string(max_paren_depth, ')');
  EXPECT_EQ(evaluate(nested, data), 1);
}

// Conditionals and set tags, rendered.
const render_case tag_cases[] = {
    {"if true", "{{#if:n > 1}}A{{#else}}B{{/if}}", R"({"n":2})", "A"},
    {"if false", "{{#if:n > 1}}A{{#else}}B{{/if}}", R"({"n":1})", "B"},
    {"if false without else", "[{{#if:0}}A{{/if}}]", "{}", "[]"},
    {"undefined name: opening verbatim, else unresolved, close removed",
     "{{#if:n > 1}}A{{#else}}B{{/if}}", "{}", "{{#if:n > 1}}A{{#else}}B"},
    {"missing close tag", "{{#if:1}}A", "{}", "{{#if:1}}A"},
    {"inner else belongs to the inner if", "{{#if:a}}{{#if:b}}X{{#else}}Y{{/if}}{{#else}}Z{{/if}}",
     R"({"a":1,"b":0})", "Y"},
    {"outer else", "{{#if:a}}{{#if:b}}X{{#else}}Y{{/if}}{{#else}}Z{{/if}}", R"({"a":0,"b":0})",
     "Z"},
    {"a second else stays in the else branch", "{{#if:0}}A{{#else}}B{{#else}}C{{/if}}", "{}",
     "B{{#else}}C"},
    {"if keeps the scope item", "{{#l}}{{#if:1}}{{.}}{{/if}}{{/l}}", R"({"l":["x","y"]})", "xy"},
    {"blanks before the condition", "{{#if: 1}}A{{/if}}", "{}", "A"},
    {"set a number, then use it", "{{:x=5}}{{x}}", "{}", "5"},
    {"set an expression", "{{:x=n+1}}{{x}}{{:x=x+1}}{{x}}", R"({"n":1})", "23"},
    {"set binds the same array", "{{:x=mails}}{{#x}}{{.}}{{/x}}", R"({"mails":["a","b"]})", "ab"},
    {"set of a string by name", "{{:x=s}}{{x}}", R"({"s":"<s>"})", "&lt;s&gt;"},
    {"empty value is verbatim", "{{:x=}}", "{}", "{{:x=}}"},
    {"empty name is verbatim", "{{:=1}}", "{}", "{{:=1}}"},
    {"no = is verbatim", "{{:x}}", "{}", "{{:x}}"},
    {"invalid value binds nothing", "{{:x=1 2}}[{{x}}]", "{}", "[{{x}}]"},
    {"invalid value keeps an earlier binding", "{{:x=1}}{{:x=1 2}}{{x}}", "{}", "1"},
    {"value name is untrimmed", "{{:x= s}}{{x}}", R"({"s":"S"})", "0"},
    {"a name is tried before an expression", "{{:x=a.b}}{{x}}", R"({"a":{"b":"str"}})", "str"},
    {"rebinding the source keeps the old value (tree node)", "{{:y=x}}{{:x=3}}{{y}}{{x}}",
     R"({"x":"old"})", "old3"},
    {"rebinding the source keeps the old value (own integer)", "{{:x=1}}{{:y=x}}{{:x=3}}{{y}}",
     "{}", "1"},
    {"self binding", "{{:x=1}}{{:x=x}}{{x}}", "{}", "1"},
    {"set inside an each loop survives it", "{{#each:m=l}}{{:k=m}}{{/each}}{{k}}",
     R"({"l":["a","b"]})", "b"},
};

TEST(ConditionalsAndSetTags, Table) {
  for (const render_case& c : tag_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_string(c.text, json(c.json)), c.expected);
  }
}

TEST(SetTag, BindsTheNodeItselfWithoutCopying) {
  const data_tree data = json(R"({"mails":[{"s":"a"},{"s":"b"}]})");
  parsed_template code("{{:x=mails}}{{:y=mails.1}}");
  render_state state;
  state.context = &data;
  state.stream = fopen("/dev/null", "w");
  render_parsed(state, code);
  fclose(state.stream);
  EXPECT_EQ(state.locals.at(static_cast<size_t>(code.binding("x"))).ref, &data["mails"]);
  EXPECT_EQ(state.locals.at(static_cast<size_t>(code.binding("y"))).ref, &data["mails"][1]);
}

}  // namespace
