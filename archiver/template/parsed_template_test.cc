#include "template/parsed_template.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "template/render_testing.h"

namespace {

// Renders one parsed form, as a run renders a template page after page.
std::string render_form(parsed_template& code, const data_tree& data) {
  char* buf = nullptr;
  size_t len = 0;
  render_state state;
  state.put_escaped = write_escaped;
  state.put_raw = write_raw;
  state.context = &data;
  state.stream = open_memstream(&buf, &len);
  if (state.stream == nullptr) std::abort();
  render_parsed(state, code);
  std::fclose(state.stream);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// Templates whose tags read differently by the data: a tag inside a body
// that is taken ends at the body's close, the same tag met with the body's
// opening written verbatim runs to the end of the text.
const char* const templates[] = {
    "{{#x}}[{{#if:1}}in{{/x}}{{/if}}]",
    "{{#x}}{{#each:m=l}}{{m}}{{/x}}{{/each}}|{{#x}}{{#range:i=0,2}}{{i}}{{/x}}{{/range}}",
    "{{^x}}{{#l}}<{{.}}>{{/x}}{{/l}}",
    "{{#if:x}}{{#if:y}}A{{#else}}B{{/if}}{{#else}}{{#y}}C{{/x}}{{/y}}{{/if}}",
    "{{#x}}{{v{{/x}}}}",
    "{{k}}{{:k=1}}{{#each:k=l}}{{k}}{{/each}}{{k}}",
    "{{#l}}{{#l}}{{.}}{{/l}}",
};

const char* const trees[] = {
    R"({"x":true,"y":1,"l":["a","b"],"v":"V"})",
    R"({"y":0,"l":[],"v":"V"})",
    R"({"x":false,"l":["c"]})",
    R"({"x":[1,2],"y":"s","l":{"k":"o"}})",
};

// A form read once and rendered over changing data, twice round, gives
// each time what a fresh read of the text gives; no binding outlives its
// render.
TEST(ParsedTemplate, ReusedFormRendersAsAFreshRead) {
  for (const char* text : templates) {
    parsed_template code(text);
    for (int round = 0; round < 2; ++round) {
      for (const char* tree : trees) {
        SCOPED_TRACE(std::string(text) + " over " + tree);
        const data_tree data = json(tree);
        EXPECT_EQ(render_form(code, data), render_string(text, data));
      }
    }
  }
}

TEST(ParsedTemplate, EndOfTheBodyDecidesWhatATagIs) {
  parsed_template code("{{#x}}[{{#if:1}}in{{/x}}{{/if}}]");
  EXPECT_EQ(render_form(code, json(R"({"x":true})")), "[{{#if:1}}in]");
  EXPECT_EQ(render_form(code, json("{}")), "{{#x}}[in]");
  EXPECT_EQ(render_form(code, json(R"({"x":true})")), "[{{#if:1}}in]");
}

}  // namespace
