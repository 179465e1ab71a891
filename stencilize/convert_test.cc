/*
 * Runs convert_template on strings and compares the exact bytes it writes, both the converted text
 * and the warnings. Each call to convert gives the converter two in-memory streams and collects
 * what they hold afterwards. A table of named cases covers conversions that reach the end of the
 * text, and separate tests build the deep nesting that makes a conversion stop early.
 */
#include "convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace std::literals;

namespace {

// A stdio stream writing into memory; `take` closes it and returns the bytes.
class memory_stream {
 public:
  // The stream keeps the addresses of data_ and size_ and updates both when it is flushed or
  // closed.
  memory_stream() : stream_(open_memstream(&data_, &size_)) {}
  // A copy would close the same stream and free the same buffer a second time, while the stream
  // went on writing to the first object's members.
  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;
  ~memory_stream() {
    if (stream_) std::fclose(stream_);
    // The buffer that open_memstream allocates belongs to the caller, and closing the stream does
    // not free it. The stream is closed first because closing may still write to the buffer.
    std::free(data_);
  }
  std::FILE* get() const { return stream_; }
  std::string take() {
    // Closing comes before reading because data_ and size_ are only current after a flush or
    // close, and convert_template does not flush. Call this once for each stream.
    std::fclose(stream_);
    // Tells the destructor that the stream is already closed.
    stream_ = nullptr;
    // The explicit size keeps NUL bytes, which NulBytesPassThrough depends on.
    return std::string(data_, size_);
  }

 private:
  // Declared ahead of stream_ so that both are initialized before open_memstream is given their
  // addresses.
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* stream_;
};

struct conversion {
  std::string output;
  std::string warnings;
  const char* fatal;
};

conversion convert(std::string_view text) {
  memory_stream out, warnings;
  const char* fatal = convert_template(text, out.get(), warnings.get());
  // The fatal message is a static string, so it stays valid after the streams are gone.
  return {out.take(), warnings.take(), fatal};
}

struct convert_case {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // A view carries its own length, so a literal with the sv suffix can hold NUL bytes. Without the
  // suffix the view would end at the first NUL.
  std::string_view input;
  std::string_view output;
  std::string_view warnings;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name.
void PrintTo(const convert_case& c, std::ostream* os) { *os << c.name; }

// Blanks in the expected warnings are exact. The step in "0, 10, 2" is reported untrimmed, hence
// two spaces before the 2. In "if :x" the command runs up to the colon and is "if" with a blank,
// which matches no rule, and the separator adds the second space. A command without arguments,
// such as evar, leaves a space at the end of its line.
const convert_case convert_cases[] = {
    // Text and tag boundaries.
    {"TextWithoutTags", "a <? b ?> <?c d {{e}} }}\n\tf", "a <? b ?> <?c d {{e}} }}\n\tf", ""},
    {"NulBytesPassThrough", "a\0b<?cs var:x\0y ?>\0"sv, "a\0b{{{x\0y}}}\0"sv, ""},
    {"OpenerWithoutCloser", "a <?cs var:x", "a <?cs var:x", ""},
    {"LaterOpenerWithoutCloser", "<?cs var:x ?> <?cs var:y <?cs", "{{{x}}} <?cs var:y <?cs", ""},
    {"NoBlankAfterOpener", "<?csvar:x?>", "{{{x}}}", ""},
    {"EmptyBodiesVanish", "[<?cs?>][<?cs \t ?>][<?cs :x ?>]", "[][][]", ""},
    {"CommentsVanish", "[<?cs # note ?>][<?cs #note: a colon ?>][<?cs ! ?>]", "[][][]", ""},

    // var
    {"VarRaw", "<?cs var: Page.Body ?>", "{{{Page.Body}}}", ""},
    {"VarEscaped", "<?cs var:html_escape(Page.Title) ?>", "{{Page.Title}}", ""},
    {"VarEscapedBlanks", "<?cs var:html_escape( \ta.b \t) ?>", "{{a.b}}", ""},
    {"VarEscapedWithoutParen", "<?cs var:html_escape(x ?>", "{{x}}", ""},

    // each
    {"Each", "<?cs each:m = mails ?>x<?cs /each ?>", "{{#each:m=mails}}x{{/each}}", ""},
    {"EachMalformed", "<?cs each: mails ?>x", "x", "warning: malformed each: mails\n"},
    {"EachClosesIfSection", "<?cs if:x ?><?cs /each ?><?cs /if ?>", "{{#x}}{{/each}}",
     "warning: /if without matching if\n"},

    // loop
    {"LoopEndIncluded", "<?cs loop:i = #1, #5 ?>x<?cs /loop ?>", "{{#range:i=1,5+1}}x{{/range}}",
     ""},
    {"LoopUnitStepDropped", "<?cs loop:i = 0, n, 1 ?><?cs loop:j=0,n,#1 ?><?cs /loop ?><?cs /loop ?>",
     "{{#range:i=0,n+1}}{{#range:j=0,n+1}}{{/range}}{{/range}}", ""},
    {"LoopOtherStepWarned", "<?cs loop:i = 0, 10, 2 ?><?cs /loop ?>", "{{#range:i=0,10+1}}{{/range}}",
     "warning: loop step ignored:  2\n"},
    {"LoopEndKeepsBlankBeforeStep", "<?cs loop:i=#0 , n ,#1?><?cs /loop?>",
     "{{#range:i=0,n +1}}{{/range}}", ""},
    {"LoopWithoutComma", "<?cs loop:i = #3 ?><?cs /loop ?>", "{{#range:i=3}}{{/range}}", ""},
    {"LoopMalformed", "<?cs loop:i ?>", "", "warning: malformed loop: i\n"},

    // if, else
    {"IfName", "<?cs if:x ?>a<?cs else ?>b<?cs /if ?>", "{{#x}}a{{/x}}{{^x}}b{{/x}}", ""},
    {"IfExpression", "<?cs if:n > 1 ?>a<?cs else ?>b<?cs /if ?>", "{{#if:n > 1}}a{{#else}}b{{/if}}",
     ""},
    {"IfNegated", "<?cs if:! x ?>a<?cs /if ?>", "{{^x}}a{{/x}}", ""},
    {"IfNegatedElse", "<?cs if:!x ?>a<?cs else ?>b<?cs /if ?>", "{{^x}}a{{/x}}{{#x}}b{{/x}}", ""},
    {"IfEmptyCondition", "<?cs if: ?>a<?cs else ?>b<?cs /if ?>", "{{#}}a{{/}}{{^}}b{{/}}", ""},
    {"IfOperators",
     "<?cs if:a&&b ?><?cs /if ?><?cs if:a+1 ?><?cs /if ?><?cs if:a<b ?><?cs /if ?>"
     "<?cs if:a>b ?><?cs /if ?><?cs if:a||b ?><?cs /if ?><?cs if:a==b ?><?cs /if ?>"
     "<?cs if:a!=b ?><?cs /if ?>",
     "{{#if:a&&b}}{{/if}}{{#if:a+1}}{{/if}}{{#if:a<b}}{{/if}}{{#if:a>b}}{{/if}}"
     "{{#if:a||b}}{{/if}}{{#if:a==b}}{{/if}}{{#if:a!=b}}{{/if}}",
     ""},
    {"IfNonOperatorsMakeNames",
     "<?cs if:a - 1 ?><?cs /if ?><?cs if:a=b ?><?cs /if ?><?cs if:a*b ?><?cs /if ?>"
     "<?cs if:a/b ?><?cs /if ?><?cs if:a%b ?><?cs /if ?>",
     "{{#a - 1}}{{/a - 1}}{{#a=b}}{{/a=b}}{{#a*b}}{{/a*b}}{{#a/b}}{{/a/b}}{{#a%b}}{{/a%b}}", ""},
    {"ElseBelongsToInnermostIf",
     "<?cs if:a ?><?cs if:b > 1 ?>x<?cs else ?>y<?cs /if ?><?cs else ?>z<?cs /if ?>",
     "{{#a}}{{#if:b > 1}}x{{#else}}y{{/if}}{{/a}}{{^a}}z{{/a}}", ""},
    {"IfClosesWhateverIsOnTop", "<?cs each:m=ms ?><?cs loop:i=0,1 ?><?cs /if ?><?cs /if ?>",
     "{{#each:m=ms}}{{#range:i=0,1+1}}{{/range}}{{/each}}", ""},

    // alt, set
    {"Alt", "<?cs alt:user.name ?>anonymous<?cs /alt ?>", "{{#user.name}}anonymous{{/user.name}}",
     ""},
    {"AltElse", "<?cs alt:x ?>a<?cs else ?>b<?cs /alt ?>", "{{#x}}a{{/x}}{{^x}}b{{/x}}", ""},
    {"Set", "<?cs set: x = n + 1 ?>", "{{:x=n + 1}}", ""},
    {"SetMalformed", "<?cs set:x ?>", "", "warning: malformed set: x\n"},

    // Commands without a counterpart.
    {"ClosersWithoutOpener", "<?cs /each ?><?cs /loop ?><?cs /if ?><?cs /alt ?><?cs else ?>", "",
     "warning: /each without matching each\n"
     "warning: /loop without matching loop\n"
     "warning: /if without matching if\n"
     "warning: /alt without matching alt\n"
     "warning: else without matching if\n"},
    {"UnsupportedConstructs",
     "<?cs elif:a ?><?cs lvar:b ?><?cs include:\"x.cs\" ?><?cs def:m(a) ?><?cs call:m( 1 ) ?>", "",
     "warning: unsupported construct: elif a\n"
     "warning: unsupported construct: lvar b\n"
     "warning: unsupported construct: include \"x.cs\"\n"
     "warning: unsupported construct: def m(a)\n"
     "warning: unsupported construct: call m( 1 )\n"},
    {"UnknownTags", "<?cs name:x ?><?cs VAR:x ?><?cs if :x ?><?cs foo?bar ?><?cs evar ?>", "",
     "warning: unknown tag: name x\n"
     "warning: unknown tag: VAR x\n"
     "warning: unknown tag: if  x\n"
     "warning: unknown tag: foo ?bar\n"
     "warning: unknown tag: evar \n"},
    {"UnclosedSections", "<?cs if:a ?><?cs each:m=b ?><?cs alt:c ?>end", "{{#a}}{{#each:m=b}}{{#c}}end",
     "warning: 3 unclosed section(s)\n"},
};

class ConvertTable : public testing::TestWithParam<convert_case> {};

// Every row must reach the end of its text, so a fatal result fails here even when output and
// warnings match.
TEST_P(ConvertTable, OutputAndWarnings) {
  const convert_case& c = GetParam();
  conversion r = convert(c.input);
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.warnings, c.warnings);
  EXPECT_EQ(r.fatal, nullptr);
}

// The lambda names each instance after its case, so a single one can be picked with a filter such
// as Constructs/ConvertTable.OutputAndWarnings/VarRaw.
INSTANTIATE_TEST_SUITE_P(Constructs, ConvertTable, testing::ValuesIn(convert_cases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ConvertNesting, SixtyFourEachLoopsConvertTheNextIsFatal) {
  // 64 loops fill both the count of each loops and the section stack exactly, and neither limit is
  // passed until one more is opened.
  conversion ok = convert(repeat("<?cs each:m=ms ?>", 64) + repeat("<?cs /each ?>", 64));
  EXPECT_EQ(ok.output, repeat("{{#each:m=ms}}", 64) + repeat("{{/each}}", 64));
  EXPECT_EQ(ok.warnings, "");
  EXPECT_EQ(ok.fatal, nullptr);

  // The 65th opening tag is still written because open_each checks its count after the output. It
  // then stops before pushing, so the message names the each limit although the section stack is
  // full too. The conversion returns at once, so "after" is not copied and no warning about
  // unclosed sections appears.
  conversion deep = convert(repeat("<?cs each:m=ms ?>", 65) + "after");
  EXPECT_EQ(deep.output, repeat("{{#each:m=ms}}", 65));
  EXPECT_EQ(deep.warnings, "");
  EXPECT_STREQ(deep.fatal, "each nesting too deep");
}

TEST(ConvertNesting, SectionLimitCountsEveryKind) {
  // 63 ifs and one loop make 64 open sections, which is still allowed. Nothing closes them, so the
  // warning's number shows that both kinds share one stack.
  conversion ok = convert(repeat("<?cs if:a ?>", 63) + "<?cs loop:i=0,1 ?>x");
  EXPECT_EQ(ok.warnings, "warning: 64 unclosed section(s)\n");
  EXPECT_EQ(ok.fatal, nullptr);

  // No each loop is open yet, so the each limit lets this one through and the push onto the full
  // stack is what fails. Its tag has been written by then and ends the output.
  conversion deep = convert(repeat("<?cs if:a ?>", 64) + "<?cs each:m=ms ?>after");
  EXPECT_EQ(deep.output, repeat("{{#a}}", 64) + "{{#each:m=ms}}");
  EXPECT_STREQ(deep.fatal, "section nesting too deep");
}

}  // namespace
