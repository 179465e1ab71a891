/*
 * Checks the template renderer by rendering small texts against JSON data and comparing the result
 * byte for byte. Most tests go through render_string, which builds a fresh render_state, captures
 * the output in memory and can hand the state back for its flags and kept rows. The search for a
 * section's close tag is also tested directly, first against a table of offsets and then by
 * comparing the indexed search with the plain scan. The last tests supply arrays through
 * row_source classes that count the rows they make, and compare the output with that of the same
 * array held in the tree. Trees, sources and stream lists are passed by reference, pointer or
 * span, so they have to outlive the render that uses them.
 */
#include "template/render.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <span>
#include <string_view>

#include "template/render_testing.h"

using namespace std::literals;

namespace {

// Tags, variables, comments, plain and inverted sections, resolution order.
const render_case core_cases[] = {
    {"no tags at all", "plain { text } with {single} braces {", "{}",
     "plain { text } with {single} braces {"},
    {"escaped and raw value", "{{v}}|{{{v}}}", R"({"v":"<a href='x'>&\"</a>"})",
     "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;|<a href='x'>&\"</a>"},
    {"no closing braces", "a {{name and more", R"({"name":"N"})", "a {{name and more"},
    {"closing braces on a later line", "{{name\n}}", R"({"name":"N"})", "{{name\n}}"},
    {"first }} closes the tag", "{{a}}}", R"({"a":"A"})", "A}"},
    {"blanks are part of the name", "{{ a }}|{{ a}}", R"({"a":"A"," a":"B"})", "{{ a }}|B"},
    {"unresolved name", "<{{nope}}>", "{}", "<{{nope}}>"},
    {"empty body", "{{}}|{{{}}}", "{}", "{{}}|{{{}}}"},
    {"braces at the very end", "x{{", "{}", "x{{"},
    {"triple brace at the very end", "x{{{", "{}", "x{{{"},
    {"value of each scalar type", "{{s}} {{i}} {{n}} {{t}} {{f}} {{z}} {{u}}",
     R"({"s":"str","i":-42,"n":null,"t":true,"f":false,"z":1.5,"u":18446744073709551615})",
     "str -42 null true false 1.5 18446744073709551615"},
    {"array and object values come out verbatim", "{{a}}|{{o}}", R"({"a":[1],"o":{"k":1}})",
     "{{a}}|{{o}}"},
    {"a verbatim tag scans its inner tags", "{{x{{v}}}}", R"({"v":"V"})", "{{xV}}"},
    {"comments and stray close tags vanish", "a{{!note}}b{{/x}}c{{!}}d{{/}}e{{{!x}}}", "{}",
     "abcde"},
    {"path into objects and arrays", "{{a.b}} {{a.list.1}} {{.a.b}} {{a..b}}",
     R"({"a":{"b":"B","list":["x","y"]}})", "B y B B"},
    {"dot at top level", "{{.}}|{{#.}}x{{/.}}", R"({"a":1})", "{{.}}|{{#.}}x"},
    {"section over an array with dot", "{{#items}}{{.}},{{/items}}", R"({"items":["x","y"]})",
     "x,y,"},
    {"scope item wins over context", "{{#items}}{{title}};{{/items}}{{title}}",
     R"({"title":"top","items":[{"title":"one"},{}]})", "one;top;top"},
    {"section over an object visits its values", "{{#o}}[{{.}}]{{/o}}",
     R"({"o":{"b":"2","a":"1"}})", "[2][1]"},
    {"empty array section renders nothing", "<{{#a}}x{{/a}}>", R"({"a":[]})", "<>"},
    {"booleans", "{{#t}}T{{/t}}{{#f}}F{{/f}}{{^t}}nt{{/t}}{{^f}}nf{{/f}}",
     R"({"t":true,"f":false})", "Tnf"},
    {"integer 0 and empty string still render a plain section",
     "{{#z}}Z{{/z}}{{#e}}E{{/e}}{{^z}}nz{{/z}}{{^e}}ne{{/e}}", R"({"z":0,"e":""})", "ZE"},
    {"null section", "{{#n}}N{{/n}}{{^n}}not{{/n}}", R"({"n":null})", "not"},
    {"inverted section over empty and full lists", "{{^e}}E{{/e}}{{^l}}L{{/l}}{{^o}}O{{/o}}",
     R"({"e":[],"l":[1],"o":{}})", "EO"},
    {"inverted section of an undefined name is verbatim", "{{^list}}x{{/list}}", "{}",
     "{{^list}}x"},
    {"missing close tag: body once as plain text", "{{#a}}[{{.}}]", R"({"a":[1,2]})", "[{{.}}]"},
    {"mismatched close tag", "{{#a}}x{{/b}}y", R"({"a":[1,2]})", "xy"},
    {"unknown section forms are names", "{{#foo:1}}x{{/foo}}{{^if:1}}y{{/if}}", "{}",
     "{{#foo:1}}x{{^if:1}}y"},
    {"nested sections of the same name pair up", "{{#a}}1{{#a}}2{{/a}}3{{/a}}4", R"({"a":true})",
     "1234"},
    {"close tag of a dotted name", "{{#a.b}}in{{/a.b}}", R"({"a":{"b":true}})", "in"},
    {"triple-brace close tag does not count", "{{#a}}x{{{/a}}}y{{/a}}z", R"({"a":true})", "xyz"},
    {"section opened with three braces", "{{{#a}}}x{{/a}}", R"({"a":true})", "x"},
    {"raw tag over a scope item", "{{#l}}{{{.}}}{{/l}}", R"({"l":["<b>"]})", "<b>"},
    {"binding inside a loop body stays visible", "{{#l}}{{:last=.}}{{/l}}{{last}}",
     R"({"l":["a","b"]})", "b"},
    {"locals hide the context but not the scope item", "{{:t=x}}{{t}}{{#l}}{{t}}{{/l}}",
     R"({"x":"local","t":"context","l":[{"t":"scope"}]})", "localscope"},
    {"a NUL byte in plain text passes through", "a\0b{{v}}\0"sv, R"({"v":"V"})", "a\0bV\0"sv},
    {"a NUL byte in a name", "{{a\0b}}"sv, R"({"a":"A"})", "{{a\0b}}"sv},
};

TEST(RenderText, Table) {
  for (const render_case& c : core_cases) {
    SCOPED_TRACE(c.what);
    // The tree gets a name because both renders below use it, and render_state holds just a
    // pointer to it.
    const data_tree data = json(c.json);
    EXPECT_EQ(render_string(c.text, data), c.expected);
    // The per-byte put_char path must give the very same bytes.
    EXPECT_EQ(render_string(c.text, data, {.per_byte = true}), c.expected);
  }
}

// With neither hook installed, {{v}} and {{{v}}} give the same bytes, since the escaping is done
// by the put_escaped hook and not by the renderer itself.
TEST(RenderText, NullHooksWriteToTheStreamUnchanged) {
  const data_tree data = json(R"({"v":"<&>"})");
  EXPECT_EQ(render_string("{{v}}{{{v}}}{{nope}}", data, {.hooks = false}), "<&><&>{{nope}}");
}

TEST(RenderText, RawFallsBackToTheEscapingHook) {
  std::string seen;
  // A lambda converts to a plain function pointer only if it captures nothing, so the hook reaches
  // the local string through this static pointer, which is aimed at it before the render.
  static std::string* sink;
  sink = &seen;
  render_state state;
  const data_tree data = json(R"({"v":"x"})");
  state.context = &data;
  state.put_escaped = [](render_state*, const char* t) {
    *sink += "E(" + std::string(t) + ")";
    return 0;
  };
  // put_raw stays unset, so the triple-brace value arrives at put_escaped just as the double-brace
  // one does. The unclosed "{{" at the end shows that verbatim tag text takes the same hook, hence
  // the third call, E({{).
  const std::string_view text = "{{{v}}}{{v}}{{";
  render_text(state, text.data(), text.data() + text.size());
  EXPECT_EQ(seen, "E(x)E(x)E({{)");
}

// Nests 100000 sections of a true value, far more than the renderer will open, to show that the
// depth is cut off while the rest of the text still renders.
TEST(RenderText, DeepNestingIsBoundedNotACrash) {
  constexpr int n = 100000;
  std::string text;
  for (int i = 0; i < n; ++i) text += "{{#a}}";
  text += "x";
  for (int i = 0; i < n; ++i) text += "{{/a}}";
  // Openings met at the bound come out verbatim; their close tags, now
  // stray, vanish.
  std::string expected;
  // The first max_section_depth - 1 openings become sections and leave no output; the others are
  // printed. If the bound were 101, 100 openings would become sections and 99900 would come out as
  // text before the "x".
  for (int i = 0; i < n - (max_section_depth - 1); ++i) expected += "{{#a}}";
  expected += "x";
  EXPECT_EQ(render_string(text, json(R"({"a":true})")), expected);
}

TEST(RenderText, DeeplyNestedDataIsFine) {
  constexpr int n = 10000;
  std::string doc = R"({"a":)";
  for (int i = 0; i < n; ++i) doc += "[";
  doc += R"("deep")";
  for (int i = 0; i < n; ++i) doc += "]";
  doc += "}";
  std::string path = "a";
  // Each ".0" steps into one of the n arrays wrapped around the string, so the path takes exactly
  // as many steps as there are brackets and ends at "deep".
  for (int i = 0; i < n; ++i) path += ".0";
  const data_tree data = json(doc.c_str());
  // The three parts cover a long path lookup, an array value that comes out verbatim, and two
  // loops over arrays of one element each, which print "in" just once.
  EXPECT_EQ(render_string("{{" + path + "}}|{{a}}|{{#a}}{{#.}}in{{/.}}{{/a}}", data),
            "deep|{{a}}|in");
}

TEST(RenderText, LongLineOfOpenBraces) {
  // Every "{{" is verbatim; the search for "}}" must not restart each time.
  const std::string text(1 << 20, '{');
  EXPECT_EQ(render_string(text, json("{}")), text);
}

TEST(RenderText, LongLineOfUnclosedNames) {
  // Each opening's body runs to the one close at the end; every tag but the
  // last comes out verbatim without its body being read again (the last
  // names nothing, or binds without output).
  for (std::string_view tag : {"{{x", "{{{x", "{{#x", "{{:x=1"}) {
    std::string text;
    // With 524288 copies, a search that restarted at each opening could not finish in reasonable
    // time: for "{{x" the text is about 1.5 MB, and reading on average half of it per opening adds
    // up to some 400 billion bytes.
    for (int i = 0; i < (1 << 19); ++i) text += tag;
    // Has to be built before the closing braces are added to text, as it appends its own. For two
    // copies of "{{x" the output is "{{x{{x}}", the whole input. For two of "{{:x=1" the last one
    // is a complete binding that prints nothing, so just the first "{{:x=1" is left.
    const std::string expected = tag.starts_with("{{:") ? text.substr(0, text.size() - tag.size())
                                                        : text + (tag[2] == '{' ? "}}}" : "}}");
    text += tag[2] == '{' ? "}}}" : "}}";
    EXPECT_EQ(render_string(text, json("{}")), expected) << tag;
  }
}

// One search for a close tag. Offsets count bytes from the start of the body, not from the opening
// tag, so a close tag right at the start would be at 0.
struct close_case {
  const char* what;
  std::string_view name;
  std::string_view text;  // the text behind the opening tag
  long close;             // offset of the close tag, -1 for none
  long else_at;           // offset of the else marker, -1 for none
};

// Only tags of the searched name change the depth. In "{{#if:x}}{{/if}}{{/if}}" the opening takes
// 9 bytes and the first close 7, so the matching close is at 16. In "{{#x}}{{#else}}{{/x}}{{/if}}"
// the x section adds no depth for "if", so the else marker at 6 still counts.
const close_case close_cases[] = {
    {"plain", "a", "x{{/a}}", 1, -1},
    {"another name does not count", "a", "{{#b}}{{/b}}{{/a}}", 12, -1},
    {"nested opening", "a", "{{#a}}{{/a}}{{/a}}", 12, -1},
    {"opening with a colon counts", "if", "{{#if:x}}{{/if}}{{/if}}", 16, -1},
    {"no blanks allowed", "a", "{{/ a}}{{/a }}", -1, -1},
    {"close tag cut by the end", "a", "{{/a}", -1, -1},
    {"else marker at depth 1", "if", "A{{#else}}B{{/if}}", 11, 1},
    {"only the first else marker", "if", "{{#else}}{{#else}}{{/if}}", 18, 0},
    {"else of a nested if is not ours", "if", "{{#if:b}}{{#else}}{{/if}}{{/if}}", 25, -1},
    {"else inside another section name counts", "if", "{{#x}}{{#else}}{{/x}}{{/if}}", 21, 6},
    {"inverted else is no marker", "if", "{{^else}}{{/if}}", 9, -1},
    {"triple-brace opening skipped", "a", "{{{#a}}}{{/a}}", 8, -1},
};

TEST(FindClose, Table) {
  for (const close_case& c : close_cases) {
    SCOPED_TRACE(c.what);
    // The copy has no terminator or spare byte, so a search that ignores the end pointer reads
    // outside the allocation, where a sanitizer can catch it. The case "{{/a}" tempts it to do so
    // by stopping one brace short.
    std::unique_ptr<char[]> copy(new char[c.text.size()]);
    std::memcpy(copy.get(), c.text.data(), c.text.size());
    const char* begin = copy.get();
    const char* else_pos = begin;  // must be reset by find_close
    const char* close = find_close(c.name, begin, begin + c.text.size(), &else_pos);
    // A null result maps to -1, the table's value for none, because 0 is a valid offset.
    EXPECT_EQ(close == nullptr ? -1 : close - begin, c.close);
    EXPECT_EQ(else_pos == nullptr ? -1 : else_pos - begin, c.else_at);
  }
}

// The index answers every search exactly as the scan from the body's start
// does: random texts built from tag fragments, every body start (behind a
// "}") and several ends.
TEST(FindSectionClose, IndexAgreesWithScan) {
  // Whole tags are mixed with fragments that can join into tags: "{{/a}" followed by "}" makes a
  // close tag, and "{{#if" followed by "}}" an opening without a colon. This reaches boundaries
  // that whole tags alone would miss.
  constexpr std::string_view pieces[] = {"{{#if:1}}", "{{/if}}", "{{#else}}",
                                         "{{#a}}",    "{{/a}}",  "{{^a}}",
                                         "{{#a:x}}",  "{{/a}",   "{{#each:e=l}}",
                                         "{{/each}}", "{{#else", "{{^else}}",
                                         "{{/else}}", "{",       "}",
                                         "{{",        "}}",      "{{{",
                                         "}}}",       "x",       ":",
                                         "{{#if",     "{{/",     "{{#"};
  // The fixed seed, with plain remainders instead of a library distribution, gives the same texts
  // on every run and platform, so a failing round can be repeated.
  std::mt19937 random(14);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // At least one piece is taken and no piece is empty, so the buffer below never has size zero.
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    std::unique_ptr<char[]> copy(new char[text.size()]);
    std::memcpy(copy.get(), text.data(), text.size());
    const char* const begin = copy.get();
    const char* const end = begin + text.size();
    close_index closes;
    // The index is set up once over the whole text and then has to answer for each start, stop and
    // name below, including stops that lie before the end it was given.
    closes.reset(begin, end);
    for (const char* from = begin; from <= end; ++from) {
      // The test for begin comes first so that from[-1] never reads before the buffer. The loop
      // also reaches from == end, a body with nothing in it, when the text ends in "}".
      if (from != begin && from[-1] != '}') continue;
      // With from at 10 and end at 30 the stops are 30, 20 and 10: the full rest, half of it and
      // an empty range. The middle stop may cut a tag in two, and such a tag must not be found.
      for (const char* stop : {end, end - (end - from) / 2, from}) {
        for (std::string_view name : {"if", "a", "each", "else"}) {
          // Only "if" asks for an else position; the other names pass null, so both searches are
          // also run without that output. "else" itself is looked up as an ordinary section name.
          const bool with_else = name == "if";
          const char* want_else = nullptr;
          const char* got_else = nullptr;
          const char* want = find_close(name, from, stop, with_else ? &want_else : nullptr);
          const char* got =
              find_section_close(closes, name, from, stop, with_else ? &got_else : nullptr);
          ASSERT_EQ(got, want) << text << " from " << (from - begin) << " to " << (stop - begin)
                               << " " << name;
          // The else positions are compared only when a close tag was found. For an unclosed
          // section the two searches may leave different values there.
          if (want != nullptr) {
            ASSERT_EQ(got_else, want_else) << text << " " << (from - begin);
          }
        }
      }
    }
  }
}

TEST(FindSectionClose, UnclosedSectionsRenderInOnePass) {
  // Each unclosed opening would search to the end of the text again.
  for (std::string_view tag : {"{{#if:1}}x", "{{#each:e=l}}x", "{{#a}}x", "{{#range:i=0,2}}x"}) {
    std::string text, expected;
    for (int i = 0; i < 100000; ++i) text += tag;
    // An unclosed plain section loses its opening tag and its text renders once, so "{{#a}}x" adds
    // "x". The if, each and range forms come out verbatim, tag included.
    for (int i = 0; i < 100000; ++i) expected += tag.starts_with("{{#a}") ? "x" : tag;
    EXPECT_EQ(render_string(text, json(R"({"l":[1],"a":true})")), expected) << tag;
  }
}

TEST(RenderText, StopsPastTheOutputBound) {
  // Nested loops without a useful end: the render stops soon after the
  // bound and says so.
  const char* text =
      "{{#range:i=0,1000000000}}{{#range:j=0,1000000000}}0123456789{{/range}}{{/range}}";
  render_state state;
  const std::string out = render_string(text, json("{}"), {.max_output = 1 << 20}, &state);
  EXPECT_TRUE(state.too_large);
  // The output grows ten bytes at a time, so the first total above 1048576 is 1048580. The limit
  // of 20 extra bytes leaves room for one more piece, 1048590, but not for two.
  EXPECT_GT(out.size(), size_t{1} << 20);
  EXPECT_LT(out.size(), (size_t{1} << 20) + 20);

  // A page within the bound is whole, and not flagged.
  render_state fits;
  // Three passes of "ab" make exactly the 6 bytes allowed, which shows that reaching the bound is
  // fine and only going past it sets too_large.
  EXPECT_EQ(render_string("{{#range:i=0,3}}ab{{/range}}", json("{}"), {.max_output = 6}, &fits),
            "ababab");
  EXPECT_FALSE(fits.too_large);
}

}  // namespace

namespace {

// The rows of a JSON array, made one at a time; counts the rows made and
// how many of them are alive at once (each row holds a live_row marker).
class counted_rows final : public row_source {
 public:
  // Takes its own copy of the array, so the caller's rows can be used again for another source.
  explicit counted_rows(data_tree rows) : rows_(std::move(rows)) {}
  size_t size() const override { return rows_.size(); }
  // Copies the row into the caller's tree and counts each call, so a second pass over the same
  // array adds to made again.
  void row(size_t i, data_tree& row) override {
    row = rows_[i];
    ++made;
  }
  size_t made = 0;

 private:
  data_tree rows_;
};

// counted_rows whose rows leave their "tags" to nested(), a source of their
// own; counts the tags made.
class nesting_rows final : public row_source {
 public:
  explicit nesting_rows(data_tree rows) : rows_(std::move(rows)) {}
  size_t size() const override { return rows_.size(); }
  void row(size_t i, data_tree& row) override {
    row = rows_[i];
    // The key stays in the row with a null value, which marks that tags exist but must be fetched
    // through nested(). The check comes first because assigning to a missing key would add it, and
    // the row would then seem to have tags.
    if (row.contains("tags")) row["tags"] = nullptr;
  }
  std::span<const std::string_view> nested_keys() const override {
    // Static because the returned span only points at the array, which has to be there after the
    // call ends.
    static constexpr std::string_view keys[] = {"tags"};
    return keys;
  }
  std::unique_ptr<row_source> nested(size_t i, std::string_view key) override {
    EXPECT_EQ(key, "tags");
    // The nested source refers to this object's rows and counter instead of copying them, so it
    // must not outlive this object. All nested sources add to the same tags_made, which makes it a
    // total over all rows and passes.
    return std::make_unique<tag_rows>(rows_[i]["tags"], tags_made);
  }
  size_t tags_made = 0;

 private:
  // Serves the tags of one row. It holds references to both the tag array and the counter, which
  // belong to the enclosing nesting_rows.
  class tag_rows final : public row_source {
   public:
    tag_rows(const data_tree& tags, size_t& made) : tags_(tags), made_(made) {}
    size_t size() const override { return tags_.size(); }
    void row(size_t i, data_tree& row) override {
      row = tags_[i];
      ++made_;
    }

   private:
    const data_tree& tags_;
    size_t& made_;
  };
  data_tree rows_;
};

// Templates that use a streamed array every way the language allows: each
// renders the same whether the array is in the tree or streamed, and
// whether its rows' tags are in the rows or nested.
const char* const stream_cases[] = {
    "{{#mails}}[{{id}} {{subject}}]{{/mails}}",
    "{{^mails}}none{{/mails}}{{#mails}}{{id}}{{/mails}}",
    "{{#each:m=mails}}{{m.id}},{{/each}}after:{{m.id}}",
    "{{:has=0}}{{#each:m=mails}}{{:has=1}}{{/each}}{{#if:has}}<{{#each:m=mails}}{{m.id}}{{/each}}>"
    "{{/if}}",
    "{{#each:m=mails}}{{#each:n=mails}}{{m.id}}{{n.id}} {{/each}}{{/each}}|{{m.id}}{{n.id}}",
    "{{#each:m=mails}}{{#if:m.id == 2}}{{:kept=m}}{{/if}}{{/each}}{{kept.subject}}",
    "{{#mails}}{{#each:a=tags}}{{a}}{{/each}}{{/mails}}last tag {{a}}",
    "{{mails.1.subject}}{{#mails}}{{id}}{{/mails}}{{#each:m=mails}}{{m.id}}{{/each}}",
    "{{:n=mails}}{{n}}{{#mails}}{{.}}{{/mails}}",
    "{{#other}}{{#mails}}{{mails}}{{/mails}}{{/other}}",
    "{{#each:mails=other}}{{#mails}}{{.}}{{/mails}}{{/each}}{{#mails}}{{id}}{{/mails}}",
    "{{#mails}}unclosed {{id}}",
    "{{#each:m=mails}}unclosed",
    "{{#range:i=0,3}}{{#mails}}{{i}}{{id}}{{/mails}}{{/range}}",
    "{{:s=0}}{{#each:m=mails}}{{:t=s}}{{:s=m}}{{/each}}{{t.id}}|{{s.id}}",
    "{{#each:m=mails}}{{:t=m.tags}}{{/each}}{{#each:x=t}}{{x}}{{/each}}",
    "{{#each:m=mails}}{{#each:x=m.tags}}{{m.id}}{{x}} {{/each}}{{/each}}",
    "{{#mails}}{{^tags}}none{{/tags}}{{#tags}}<{{.}}>{{/tags}}{{/mails}}",
    "{{#each:m=mails}}[{{m.tags.1}}]{{#each:x=m.tags}}{{x}}{{/each}}{{/each}}",
    "{{mails.0.tags.1}}{{#each:m=mails}}{{#each:x=m.tags}}{{x}}{{/each}}{{/each}}",
    "{{#each:m=mails}}{{#each:x=m.tags}}{{:k=x}}{{/each}}{{/each}}{{k}}|{{x}}",
    "{{#each:m=mails}}{{/each}}{{#each:x=m.tags}}{{x}}{{/each}}{{#if:m.tags}}T{{/if}}",
    "{{#each:m=mails}}{{#each:x=m.tags}}{{#each:y=m.tags}}{{x}}{{y}}{{/each}}{{/each}}{{/each}}",
    "{{#each:m=mails}}{{#tags}}{{/tags}}{{#m.tags}}{{.}}{{/m.tags}}{{/each}}",
};

TEST(StreamedRows, RenderAsTheArrayInTheTree) {
  // The rows differ on purpose: one has a subject that needs escaping, one has an empty tag list
  // and one has no subject. The first template thus gives "[1 a&lt;b][2 two][3 {{subject}}]", with
  // the unresolved name left verbatim.
  const data_tree rows = json(R"([{"id":1,"subject":"a<b","tags":["x","y"]},
                                  {"id":2,"subject":"two","tags":[]},
                                  {"id":3,"tags":["z"]}])");
  // The empty array takes the same templates through their inverted sections and through loops
  // that never bind their name.
  for (const data_tree& array : {rows, data_tree::array()}) {
    for (const char* text : stream_cases) {
      SCOPED_TRACE(text);
      data_tree whole = json(R"({"other":{"x":"X"}})");
      whole["mails"] = array;
      counted_rows source(array);
      const streamed_rows streams[] = {{"mails", &source}};
      render_options opt;
      opt.streams = streams;
      // This tree has no "mails" key, so whatever the two streamed renders print for it must have
      // come from the source.
      const data_tree without = json(R"({"other":{"x":"X"}})");
      // The render from the tree is the reference, so the templates need no expected text of their
      // own, but an error common to both ways would not show here.
      const std::string expected = render_string(text, whole);
      EXPECT_EQ(render_string(text, without, opt), expected);
      nesting_rows nesting(array);
      const streamed_rows nested_streams[] = {{"mails", &nesting}};
      opt.streams = nested_streams;
      EXPECT_EQ(render_string(text, without, opt), expected);
    }
  }
}

// A loop over a nested key makes its rows once per pass and keeps none of
// them once no binding refers into them; any other use makes them whole.
TEST(StreamedRows, NestedRowsAreMadeAsTheLoopsReachThem) {
  data_tree rows = data_tree::array();
  for (int i = 0; i < 100; ++i) {
    data_tree row = {{"id", i}, {"tags", data_tree::array()}};
    for (int j = 0; j < 50; ++j) row["tags"].push_back(j);
    rows.push_back(std::move(row));
  }
  // There are 100 rows of 50 tags. One loop makes 100 * 50 = 5000 tags, and two loops in a row
  // make 10000. Reading m.tags.3 makes each row's tags whole once, and the loop after it uses them
  // again, so the count stays at 5000. The plain sections bind no name and so may keep no row,
  // while the each loops leave m, and in the first case also x, bound to their last rows.
  const struct {
    const char* text;
    size_t made;
    size_t kept;  // rows alive after the render, at most
  } cases[] = {
      {"{{#each:m=mails}}{{#each:x=m.tags}}{{/each}}{{/each}}", 5000, 2},
      {"{{#mails}}{{#tags}}{{/tags}}{{#tags}}{{/tags}}{{/mails}}", 10000, 0},
      {"{{#each:m=mails}}{{m.tags.3}}{{#each:x=m.tags}}{{/each}}{{/each}}", 5000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    nesting_rows source(rows);
    const streamed_rows streams[] = {{"mails", &source}};
    render_options opt;
    opt.streams = streams;
    render_state state;
    // The tree passed here is a temporary that is gone after this statement, while state.context
    // still holds its address. Only the row count may be read from state afterwards.
    render_string(c.text, json("{}"), opt, &state);
    EXPECT_EQ(source.tags_made, c.made);
    // An upper limit, not an exact count: the renderer may keep fewer rows, but more would mean
    // that rows pile up as the loops advance.
    EXPECT_LE(state.rows.size(), c.kept);
  }
}

TEST(StreamedRows, MadeOncePerPassOrOnceWhole) {
  const data_tree rows = json(R"([{"id":1},{"id":2},{"id":3},{"id":4}])");
  // With four rows, one loop makes 4 and two loops 8. The inverted section makes none, since
  // size() is enough to tell whether the array is empty.
  const struct {
    const char* text;
    size_t made;
  } cases[] = {
      {"{{#mails}}{{id}}{{/mails}}", 4},
      {"{{^mails}}-{{/mails}}", 0},
      {"{{#each:m=mails}}{{/each}}{{#mails}}{{/mails}}", 8},
      // An element by index needs the array whole: made once, then it
      // serves the loops too.
      {"{{mails.2.id}}{{#mails}}{{/mails}}{{#each:m=mails}}{{/each}}", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new source for each case starts made at zero again, so the counts do not mix.
    counted_rows source(rows);
    const streamed_rows streams[] = {{"mails", &source}};
    render_options opt;
    opt.streams = streams;
    render_string(c.text, json("{}"), opt);
    EXPECT_EQ(source.made, c.made);
  }
}

TEST(StreamedRows, RowsAreNotKeptForTheBindingsThatReferToThem) {
  data_tree rows = data_tree::array();
  for (int i = 0; i < 1000; ++i) rows.push_back({{"id", i}});
  // In the last template t takes the old s before s takes the new row. On the final pass s still
  // refers to row 998 when t copies it and then moves on to 999, hence "998|999". Two rows have to
  // stay alive at that point, and no more.
  const struct {
    const char* text;
    std::string_view expected;
  } cases[] = {
      {"{{#mails}}{{/mails}}{{#each:m=mails}}{{/each}}{{m.id}}", "999"},
      {"{{#each:m=mails}}{{:k=m}}{{/each}}{{k.id}}", "999"},
      {"{{:s=0}}{{#each:m=mails}}{{:t=s}}{{:s=m}}{{/each}}{{t.id}}|{{s.id}}", "998|999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    counted_rows source(rows);
    const streamed_rows streams[] = {{"mails", &source}};
    render_options opt;
    opt.streams = streams;
    render_state state;
    EXPECT_EQ(render_string(c.text, json("{}"), opt, &state), c.expected);
    // What the bindings refer to after the render: at most two rows.
    EXPECT_LE(state.rows.size(), 2u);
    // Stops the test if there is no stream entry, because the next line reads the first one.
    ASSERT_EQ(state.streams.size(), 1u);
    // Using a row after its loop must be served by the few rows kept, not by building the entire
    // array as an element lookup by index would.
    EXPECT_FALSE(state.streams[0].made_whole);
  }
}

}  // namespace
