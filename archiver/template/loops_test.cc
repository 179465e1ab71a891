/*
 * Renders short templates with each and range loops and compares the whole output with the
 * expected text. A table holds the cases as label, template, JSON data and expected output, and
 * one test walks it, so a new case is just a new row. Most rows share one JSON document; two near
 * the end bring their own.
 */
#include "template/loops.h"

#include <gtest/gtest.h>

#include "template/render_testing.h"

namespace {

// The key "subject" stands both at the top and in each mail, with different values, so the output
// shows which one a name reached: "toptop" means the loop body did not look into the element.
constexpr const char* mails = R"({"mails":[{"subject":"s1"},{"subject":"s2"}],"subject":"top",
                                  "title":"t","empty":[],"n":3,"o":{"k1":"v1","k2":"v2"}})";

// A loop that is refused leaves its opening tag as text, then the body once, while the stray close
// tag writes nothing: hence "{{#each:m=title}}x". The upper bound of a range is exclusive, so with
// n = 3 the bounds 1,n+1 give "123". Names are looked up in the scope item first, then in the
// bindings, then in the data. Bindings outlive their loop: an inner loop over o that reuses x
// leaves it at "v2" for the rest of the outer pass.
const render_case loop_cases[] = {
    {"each in array order", "{{#each:m=mails}}{{m.subject}};{{/each}}", mails, "s1;s2;"},
    {"each over an object's values", "{{#each:v=o}}{{v}},{{/each}}", mails, "v1,v2,"},
    {"empty array", "<{{#each:m=empty}}x{{/each}}>", mails, "<>"},
    {"a string is no collection", "{{#each:m=title}}x{{/each}}", mails, "{{#each:m=title}}x"},
    {"untrimmed variable and path", "{{#each:m = mails}}x{{/each}}", mails, "{{#each:m = mails}}x"},
    {"unresolved path", "{{#each:m=nope}}x{{/each}}", mails, "{{#each:m=nope}}x"},
    {"no variable", "{{#each:=mails}}x{{/each}}", mails, "{{#each:=mails}}x"},
    {"no =", "{{#each:mails}}x{{/each}}", mails, "{{#each:mails}}x"},
    {"no close tag", "{{#each:m=mails}}x", mails, "{{#each:m=mails}}x"},
    {"the body does not reach the element by its keys", "{{#each:m=mails}}{{subject}}{{/each}}",
     mails, "toptop"},
    {"the variable keeps the last element", "{{#each:m=mails}}{{/each}}{{m.subject}}", mails, "s2"},
    {"no pass leaves an earlier binding", "{{:m=title}}{{#each:m=empty}}{{/each}}{{m}}", mails,
     "t"},
    {"nested each loops find their own close tags",
     "{{#each:a=mails}}[{{#each:b=o}}{{a.subject}}{{b}}{{/each}}]{{/each}}", mails,
     "[s1v1s1v2][s2v1s2v2]"},
    {"nested each loops with one variable",
     "{{#each:x=mails}}{{#each:x=o}}{{/each}}{{x}}|{{/each}}", mails, "v2|v2|"},
    {"each inside a plain section keeps its scope item",
     "{{#mails}}{{#each:i=o}}{{subject}}{{/each}}{{/mails}}", mails, "s1s1s2s2"},
    {"a scope key hides the loop variable",
     "{{#mails}}{{#each:subject=o}}{{subject}}{{/each}}{{/mails}}", mails, "s1s1s2s2"},
    {"range", "{{#range:i=0,3}}{{i}}{{/range}}", mails, "012"},
    {"range to an expression", "{{#range:i=1,n+1}}{{i}}{{/range}}", mails, "123"},
    {"range with blanks around the bounds", "{{#range:i= 1 , 3 }}{{i}}{{/range}}", mails, "12"},
    {"empty range", "[{{#range:i=5,5}}x{{/range}}{{#range:i=5,2}}x{{/range}}]", mails, "[]"},
    {"negative bounds", "{{#range:i=-2,0}}{{i}},{{/range}}", mails, "-2,-1,"},
    {"range keeps the last number", "{{#range:i=0,3}}{{/range}}{{i}}", mails, "2"},
    {"range without a comma", "{{#range:i=0}}x{{/range}}", mails, "{{#range:i=0}}x"},
    {"range bound undefined", "{{#range:i=0,x}}x{{/range}}", mails, "{{#range:i=0,x}}x"},
    {"range bound empty", "{{#range:i=,3}}x{{/range}}", mails, "{{#range:i=,3}}x"},
    {"range bound with trailing text", "{{#range:i=0,3 4}}x{{/range}}", mails,
     "{{#range:i=0,3 4}}x"},
    {"range without variable", "{{#range:=0,3}}x{{/range}}", mails, "{{#range:=0,3}}x"},
    {"range without close tag", "{{#range:i=0,3}}x", mails, "{{#range:i=0,3}}x"},
    {"nested ranges", "{{#range:i=0,2}}{{#range:j=i,2}}{{i}}{{j}} {{/range}}{{/range}}", mails,
     "00 01 11 "},
    {"range bound through the scope item", "{{#mails}}{{#range:i=0,n}}.{{/range}}{{/mails}}",
     R"({"mails":[{"n":1},{"n":2}]})", "..."},
    {"the variable is the element itself, with what lies below it",
     "{{#each:m=mails}}{{:t=m.to}}{{#each:x=t}}{{m.subject}}>{{x}} {{/each}}{{/each}}{{t.0}}",
     R"({"mails":[{"subject":"s1","to":["a","b"]},{"subject":"s2","to":["c"]}]})",
     "s1>a s1>b s2>c c"},
    {"a range number bound by a set tag is a copy",
     "{{#range:i=0,2}}{{:k=i}}{{/range}}{{:i=9}}{{k}}", mails, "1"},
};

TEST(Loops, Table) {
  for (const render_case& c : loop_cases) {
    // All rows share one assertion, so the label is what tells which row failed; EXPECT_EQ lets
    // the rows after it still run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_string(c.text, json(c.json)), c.expected);
  }
}

}  // namespace
