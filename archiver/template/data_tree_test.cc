#include "template/data_tree.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

const data_tree tree = data_tree::parse(
    R"({"a":{"b":{"c":"deep"}},"list":["x",{"k":"v"}],"A":"upper","n":3,"s":"str"})");

// Paths as the renderer follows them: split once, then followed from a node.
TEST(FollowPath, Table) {
  const struct {
    const char* path;
    const data_tree* expected;
  } cases[] = {
      {"a.b.c", &tree["a"]["b"]["c"]},
      {"..a...b.c.", &tree["a"]["b"]["c"]},  // leading and repeated dots
      {".", &tree},
      {"...", &tree},
      {"", &tree},  // no components: the node itself
      {"list.0", &tree["list"][0]},
      {"list.1.k", &tree["list"][1]["k"]},
      {"list.2", nullptr},
      {"list.01", &tree["list"][1]},
      {"list.-1", nullptr},
      {"list.+1", nullptr},
      {"list.1x", nullptr},
      {"list.99999999999999999999999", nullptr},
      {"list.k", nullptr},
      {"a", &tree["a"]},
      {"A", &tree["A"]},
      {"B", nullptr},
      {"s.0", nullptr},  // a scalar has no components
      {"n.x", nullptr},
      {"a.b.c.d", nullptr},
      {" a", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(follow_path(tree, split_path(c.path)), c.expected) << c.path;
}

TEST(TextForm, Table) {
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("a<b")", "a<b"}, {"-12", "-12"},     {"18446744073709551615", "18446744073709551615"},
      {"true", "true"},    {"false", "false"}, {"null", "null"},
      {"1.5", "1.5"},      {"2.0", "2.0"},     {"-0.0", "-0.0"},
      {"1e100", "1e+100"}, {"0.1", "0.1"},     {"123456789.25", "123456789.25"},
      {"[]", nullptr},     {"{}", nullptr},
  };
  for (const auto& c : cases) {
    number_text room;
    const data_tree value = data_tree::parse(c.json);
    const char* text = text_form(value, room);
    if (c.text == nullptr)
      EXPECT_EQ(text, nullptr) << c.json;
    else
      EXPECT_STREQ(text, c.text) << c.json;
  }
  // Text built in place by the tree, not in the room.
  number_text room;
  EXPECT_EQ(text_form(tree["s"], room), tree["s"].get_ref<const std::string&>().c_str());
}

TEST(IntegerValue, Table) {
  const struct {
    const char* json;
    int64_t value;
  } cases[] = {
      {"42", 42},
      {"-42", -42},
      {"2.9", 2},
      {"-2.9", -2},
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {R"("12")", 0},
      {"[1]", 0},
      {"{}", 0},
      {"1e300", INT64_MAX},
      {"-1e300", INT64_MIN},
      {"18446744073709551615", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(integer_value(data_tree::parse(c.json)), c.value) << c.json;
}

TEST(ElementCount, ObjectsAndArraysOnly) {
  EXPECT_EQ(element_count(tree), 5u);
  EXPECT_EQ(element_count(tree["list"]), 2u);
  EXPECT_EQ(element_count(tree["s"]), 0u);
}

}  // namespace
