/*
 * Threads small hand-made months with month_thread and compares the flattened forest with expected
 * text. node() turns a test mail into a thread_node; thread_of() adds the nodes in the given order
 * and packs the list into short words, so that a whole forest fits in one string. Order matters: a
 * reply finds its parent within the month only if that parent was added before it, and otherwise
 * depends on the lookup, which is why the table runs each month with and without one.
 */
#include "pages/thread.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text_arena.h"

namespace {

// The month's forest as the threaded index lists it.
data_tree flattened(const month_thread& thread) {
  data_tree array = data_tree::array();
  for (const thread_row& row : thread_rows(thread.roots(), 0)) array.push_back(thread_entry(row));
  return array;
}

// One mail of a test month: number, message id and reference ("" = none).
struct mail {
  int64_t idx;
  std::string msgid;
  std::string reference;
};

// Its texts are kept in `texts`, as a month's are.
thread_node node(const mail& m, text_arena& texts) {
  thread_node n;
  n.name = texts.keep("author " + std::to_string(m.idx));
  n.subject = texts.keep("subject " + std::to_string(m.idx));
  n.idx = m.idx;
  // 1685575800 is 23:30:00 UTC on 31 May 2023, so mail 2 is dated 23:30:02. Dates rise with the
  // mail number.
  n.date = 1685575800 + m.idx;
  // An empty string leaves the field unset, so "no id" and "no reference" reach the threading as
  // absent values, not as empty texts that could match each other.
  if (!m.msgid.empty()) n.msgid = texts.keep(m.msgid);
  if (!m.reference.empty()) n.reference = texts.keep(m.reference);
  return n;
}

// Threads `month` (in date order) with `outside` as the database of other
// mails (none: -X), and returns the flattened array as "idx:level" words.
std::string thread_of(const std::vector<mail>& month, const std::vector<mail>* outside) {
  // std::less<> lets find() take the string_view of a reference without building a string. emplace
  // keeps the first mail when an id comes twice.
  std::map<std::string, mail, std::less<>> db;
  if (outside)
    for (const mail& m : *outside) db.emplace(m.msgid, m);
  // Declared before the thread so that it is destroyed after it: the nodes' texts are kept here,
  // including those the lookup makes while mails are being added.
  text_arena texts;
  parent_lookup lookup;
  if (outside) {
    lookup = [&db, &texts](std::string_view reference) -> std::optional<thread_node> {
      auto it = db.find(reference);
      if (it == db.end()) return std::nullopt;
      return node(it->second, texts);
    };
  }
  month_thread thread(month.size() * 4);
  for (const mail& m : month) thread.add(node(m, texts), lookup);
  const data_tree array = flattened(thread);
  std::string out;
  for (const data_tree& e : array) {
    // Entry ids count from 0 and mail numbers from 1: "000001" is mail 2. stoll reads base 10 by
    // default, so the leading zeros do not make it octal.
    const int64_t idx = std::stoll(e["id"].get<std::string>()) + 1;
    out += (out.empty() ? "" : " ") + std::to_string(idx) + ":" +
           std::to_string(e["level"].get<int64_t>());
  }
  return out;
}

TEST(Thread, Forests) {
  // Mails of other months (or of this month, as the database sees them).
  const std::vector<mail> earlier = {
      {1, "old", ""}, {10, "late", ""}, {20, "self", "self"}, {30, "b", "a"}, {31, "a", "b"}};
  // An outside parent becomes a root of its own, and its own reference is not followed further. In
  // the cycle, mail 30 names "a", not yet added, so the lookup supplies 31 as a root with 30 below
  // it; then 31 itself arrives, finds 30 in the month and goes below that: "31:0 30:1 31:2".
  // Without a lookup 30 is the root and 31 its reply.
  struct {
    const char* name;
    std::vector<mail> month;
    const char* with_lookup;
    const char* without_lookup;
  } cases[] = {
      {"chain",
       {{2, "m2", ""}, {3, "m3", "m2"}, {4, "m4", "m3"}, {5, "m5", "m4"}},
       "2:0 3:1 4:2 5:3",
       "2:0 3:1 4:2 5:3"},
      {"replies follow their parent in date order, depth first",
       {{2, "p", ""},
        {3, "q", ""},
        {4, "r1", "p"},
        {5, "r2", "q"},
        {6, "r3", "p"},
        {7, "r4", "r1"}},
       "2:0 4:1 7:2 6:1 3:0 5:1",
       "2:0 4:1 7:2 6:1 3:0 5:1"},
      {"two replies to a mail of an earlier month share one outside root",
       {{2, "x", ""}, {3, "r1", "old"}, {4, "y", ""}, {5, "r2", "old"}},
       "2:0 1:0 3:1 5:1 4:0",
       "2:0 3:0 4:0 5:0"},
      {"a reply read before its parent lists the parent twice",
       {{9, "early", "late"}, {10, "late", ""}},
       "10:0 9:1 10:0",
       "9:0 10:0"},
      {"unknown reference and missing message id leave roots",
       {{2, "", ""}, {3, "r", "nowhere"}, {4, "s", ""}},
       "2:0 3:0 4:0",
       "2:0 3:0 4:0"},
      {"a mail without message id is nobody's parent",
       {{2, "", ""}, {3, "r", ""}},
       "2:0 3:0",
       "2:0 3:0"},
      {"a mail whose parent is itself", {{20, "self", "self"}}, "20:0 20:1", "20:0"},
      {"a reply cycle ends", {{30, "b", "a"}, {31, "a", "b"}}, "31:0 30:1 31:2", "30:0 31:1"},
      {"the first mail entered under a message id keeps it",
       {{2, "dup", ""}, {3, "dup", ""}, {4, "r", "dup"}},
       "2:0 4:1 3:0",
       "2:0 4:1 3:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thread_of(c.month, &earlier), c.with_lookup);
    EXPECT_EQ(thread_of(c.month, nullptr), c.without_lookup);
  }
}

TEST(Thread, EntryKeys) {
  text_arena texts;
  month_thread thread(4);
  thread_node root = node({2, "p", ""}, texts);
  thread_node no_subject = node({3, "q", "p"}, texts);
  // An absent subject must drop the "subject" key, while the empty name set next must still give a
  // "name" key.
  no_subject.subject.reset();
  no_subject.name = "";
  thread.add(std::move(root), {});
  thread.add(std::move(no_subject), {});
  const data_tree array = flattened(thread);
  // The comparison is on the dumped text, so the order of the keys counts as well as their values.
  EXPECT_EQ(array.dump(),
            R"([{"subject":"subject 2","name":"author 2","id":"000001",)"
            R"("date":"Wed, 31 May 2023 23:30:02 UTC","level":0,"folder":"2023-May"},)"
            R"({"name":"","id":"000002","date":"Wed, 31 May 2023 23:30:03 UTC","level":1,)"
            R"("folder":"2023-May"}])");
}

// A chain far deeper than the stack could recurse: flattened in order.
TEST(Thread, VeryLongChain) {
  constexpr int64_t length = 100000;
  text_arena texts;
  month_thread thread(length * 4);
  // Appended, not "m" + std::string: g++ 12 warns falsely (-Wrestrict) on
  // that operator+ inlined at -O3.
  const auto msgid = [](int64_t n) { return std::string("m").append(std::to_string(n)); };
  for (int64_t i = 1; i <= length; ++i)
    thread.add(node({i, msgid(i), i > 1 ? msgid(i - 1) : ""}, texts), {});
  const data_tree array = flattened(thread);
  // Fatal on a mismatch, because the checks below index the array up to length - 1.
  ASSERT_EQ(array.size(), static_cast<size_t>(length));
  // Steps of 9973 check eleven places, 0 to 99730. The last entry, 99999, is not among them and
  // gets its own check.
  for (int64_t i = 0; i < length; i += 9973) EXPECT_EQ(array[i]["level"].get<int64_t>(), i);
  EXPECT_EQ(array[length - 1]["level"].get<int64_t>(), length - 1);
}

}  // namespace
