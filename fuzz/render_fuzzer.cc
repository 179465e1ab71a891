// The template renderer over a template text and a data tree.
//
// Input: one byte of options, the template text, and optionally a NUL byte
// followed by the data tree as JSON. Without JSON, or with JSON that does
// not parse, a fixed tree shaped like a month index's is used.
//
// The template language can ask for any amount of work: a range loop to a
// large bound, or sections nested over lists multiply their counts. Such a
// template is slow by its author's wish, not by a fault, so inputs that
// could ask for more than a bounded amount are skipped (see bounded_work);
// a timeout left over is then a fault of the renderer.

#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "template/render_template.h"

namespace {

// Options byte.
constexpr uint8_t use_put_char = 1;  // plain text byte by byte through a hook
constexpr uint8_t no_put_raw = 2;    // {{{name}}} falls back to put_escaped
constexpr uint8_t no_context = 4;    // no page tree at all

constexpr size_t max_template = 8192;
constexpr size_t max_elements = 16;  // per array or object of the tree
constexpr int max_loop_nesting = 3;  // iterating sections inside each other
constexpr int64_t max_range_number = 16;

data_tree sample_tree() {
  return data_tree::parse(R"({
    "list": {"name": "dev", "address": "dev@example.org", "desc": "A <b>list</b> & more"},
    "month": "2023-May", "count": 3, "zero": 0, "neg": -2, "big": 9223372036854775807,
    "half": 1.5, "yes": true, "no": false, "nothing": null, "text": "it's \"quoted\"",
    "empty": [], "none": {},
    "mails": [
      {"id": "000000", "name": "Ann", "subject": "Hello", "date": "Mon, 1 May 2023",
       "depth": 0, "replies": [{"id": "000001", "subject": "Re: Hello"}]},
      {"id": "000001", "name": "", "email": "bob@example.org", "subject": "Re: Hello",
       "depth": 1, "replies": []},
      {"id": "000002", "name": "Cy", "subject": "<script>", "depth": 0}
    ],
    "months": [{"name": "2023-May", "count": 3}, {"name": "2023-April", "count": 1}],
    "matrix": [[1, 2], [3, [4, 5]], []]
  })");
}

// True when every array and object holds at most max_elements entries and,
// when `small_numbers`, every number lies within ±max_range_number.
bool tree_within(const data_tree& node, bool small_numbers) {
  if (node.is_array() || node.is_object()) {
    if (node.size() > max_elements) return false;
    for (const data_tree& child : node)
      if (!tree_within(child, small_numbers)) return false;
    return true;
  }
  if (!small_numbers || !node.is_number()) return true;
  if (node.is_number_unsigned()) return node.get<uint64_t>() <= max_range_number;
  if (node.is_number_integer())
    return node.get<int64_t>() >= -max_range_number && node.get<int64_t>() <= max_range_number;
  const double d = node.get<double>();
  return d >= -max_range_number && d <= max_range_number;
}

// A range's bounds are expressions; with at most two single-digit literals'
// worth of growth per tag (no two digits in a row, at most two signs) and
// no set tags to carry a value from tag to tag, every bound stays below a
// few hundred even when it refers to an outer loop's variable.
bool range_tags_small(std::string_view text) {
  if (text.find("{{:") != std::string_view::npos) return false;
  for (size_t at = text.find("range:"); at != std::string_view::npos;
       at = text.find("range:", at + 1)) {
    size_t stop = text.find("}}", at);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string_view tag = text.substr(at, stop - at);
    int signs = 0;
    for (size_t i = 0; i < tag.size(); ++i) {
      if (tag[i] >= '0' && tag[i] <= '9' && i + 1 < tag.size() && tag[i + 1] >= '0' &&
          tag[i + 1] <= '9')
        return false;
      if (tag[i] == '+' || tag[i] == '-') ++signs;
    }
    if (signs > 2) return false;
  }
  return true;
}

// The deepest nesting of iterating sections ({{#name}}, {{#each:...}},
// {{#range:...}}; not {{#if:...}} nor {{^name}}) the renderer could meet.
// Tags are found as the renderer finds them, but the scan goes on right
// behind every "{{", so that it sees every tag the renderer may start at,
// and each section's extent is what find_close gives against the whole
// text, which contains the extent the renderer would give.
int loop_nesting(const char* begin, const char* end) {
  struct extent {
    const char* open;
    const char* close;
  };
  std::vector<extent> loops;
  const std::string_view all(begin, static_cast<size_t>(end - begin));
  for (size_t at = all.find("{{"); at != std::string_view::npos; at = all.find("{{", at + 2)) {
    const bool triple = at + 2 < all.size() && all[at + 2] == '{';
    const size_t body = at + (triple ? 3 : 2);
    const size_t close = all.find(triple ? "}}}" : "}}", body);
    if (close == std::string_view::npos) continue;
    if (all.substr(body, close - body).find('\n') != std::string_view::npos) continue;
    if (body >= close || all[body] != '#') continue;
    const std::string_view name = all.substr(body + 1, close - body - 1);
    std::string_view close_name = name;
    if (name.starts_with("if:")) continue;
    if (name.starts_with("each:")) close_name = "each";
    if (name.starts_with("range:")) close_name = "range";
    const char* after = begin + close + (triple ? 3 : 2);
    if (const char* c = find_close(close_name, after, end, nullptr))
      loops.push_back({begin + at, c});
  }
  int deepest = 0;
  for (const extent& inner : loops) {
    int depth = 0;
    for (const extent& outer : loops)
      if (outer.open <= inner.open && inner.open < outer.close) ++depth;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

bool bounded_work(std::string_view text, const data_tree& tree) {
  if (text.size() > max_template) return false;
  const bool has_range = text.find("range:") != std::string_view::npos;
  if (has_range && !range_tags_small(text)) return false;
  if (!tree_within(tree, has_range)) return false;
  return loop_nesting(text.data(), text.data() + text.size()) <= max_loop_nesting;
}

void count_char(render_state* state, char byte) { std::fputc(byte, state->stream); }

// The close-tag index answers as the scan from a body's start does, for the
// first bodies of the text (every body starts behind a "}").
void check_close_index(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  close_index closes;
  closes.reset(begin, end);
  int bodies = 0;
  for (const char* from = begin; from <= end && bodies < 32; ++from) {
    if (from != begin && from[-1] != '}') continue;
    ++bodies;
    for (std::string_view name : {"if", "each", "range", "a"}) {
      const char* want_else = nullptr;
      const char* got_else = nullptr;
      const bool with_else = name == "if";
      const char* want = find_close(name, from, end, with_else ? &want_else : nullptr);
      FUZZ_CHECK(find_section_close(closes, name, from, end, with_else ? &got_else : nullptr) ==
                 want);
      FUZZ_CHECK(want == nullptr || got_else == want_else);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = input.find('\0');
  const fuzz::exact_copy text(input.substr(0, nul));

  static const data_tree sample = sample_tree();
  data_tree parsed;
  if (nul != std::string_view::npos)
    parsed = data_tree::parse(input.substr(nul + 1), nullptr, /*allow_exceptions=*/false);
  const data_tree& tree = nul == std::string_view::npos || parsed.is_discarded() ? sample : parsed;
  if (!bounded_work(text.view(), tree)) return 0;

  render_state state;
  state.put_char = (options & use_put_char) != 0 ? count_char : nullptr;
  state.put_escaped = write_escaped;
  state.put_raw = (options & no_put_raw) != 0 ? nullptr : write_raw;
  state.context = (options & no_context) != 0 ? nullptr : &tree;
  state.stream = fuzz::null_stream();
  const std::string_view t = text.view();
  render_text(state, t.data(), t.data() + t.size());
  FUZZ_CHECK(state.depth == 0);
  check_close_index(t);
  return 0;
}
