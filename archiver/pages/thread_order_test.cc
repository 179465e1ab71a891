/*
 * Checks the order in which a thread's mails are read, and the stripping of subjects down to their
 * topic. Small threads are written as literal rows, turned into thread_mail values, ordered by
 * order_thread and flattened into a short string, so a failed comparison shows the whole order at
 * once. Large generated threads are checked by place and level instead. Nothing here opens a
 * database: thread_reader is not exercised.
 */
#include "pages/thread_order.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One mail: number, date, message id, References ids joined by spaces and
// In-Reply-To ("" = none).
struct mail {
  int64_t idx;
  int64_t date;
  std::string msgid;
  std::string refs;
  std::string in_reply_to = "";
};

// An empty field stays an unset optional, so a mail written with "" has no message id or chain
// header at all rather than an empty one.
std::vector<thread_mail> mails_of(const std::vector<mail>& list) {
  std::vector<thread_mail> out;
  for (const mail& m : list) {
    thread_mail t;
    t.idx = m.idx;
    t.date = m.date;
    if (!m.msgid.empty()) t.msgid = m.msgid;
    if (!m.refs.empty()) t.refs = m.refs;
    if (!m.in_reply_to.empty()) t.in_reply_to = m.in_reply_to;
    out.push_back(t);
  }
  return out;
}

// The order as "idx:level" words, each group of mails under a placeholder
// led by "[id]".
std::string order_of(const std::vector<mail>& list) {
  // Must outlive the loop: a place's missing id is a view into these mails' strings.
  const std::vector<thread_mail> mails = mails_of(list);
  std::string out;
  std::string_view group;
  for (const thread_place& p : order_thread(mails)) {
    if (p.parent == static_cast<size_t>(-1) && p.missing != group && !p.missing.empty())
      out += (out.empty() ? "[" : " [") + std::string(p.missing) + "]";
    // Updated at top-level mails only, since replies carry no missing id. A top without a
    // placeholder clears it, so a group split by such a mail would print its label twice and fail
    // the comparison.
    if (p.parent == static_cast<size_t>(-1)) group = p.missing;
    out += (out.empty() ? "" : " ") + std::to_string(mails[p.mail].idx) + ":" +
           std::to_string(p.level);
  }
  return out;
}

// Levels in pre-order pin down each parent: it is the closest earlier entry one level up. In the
// cycle met from outside, the walk from mail 1 goes 1, 2, 3 and back to 2, so mail 2 loses its
// parent and mails 1 and 3 become its replies.
TEST(ThreadOrder, ParentsBeforeRepliesRepliesByDate) {
  struct {
    const char* what;
    std::vector<mail> mails;
    const char* order;
  } cases[] = {
      {"replies by date, not by number",
       {{1, 100, "r", ""}, {2, 300, "a", "r"}, {3, 200, "b", "r"}, {4, 150, "c", "a"}},
       "1:0 3:1 2:1 4:2"},
      {"equal dates by number",
       {{1, 100, "r", ""}, {3, 200, "b", "r"}, {2, 200, "a", "r"}},
       "1:0 2:1 3:1"},
      {"a reply dated before its parent still follows it",
       {{1, 500, "r", ""}, {2, 100, "a", "r"}, {3, 50, "b", "a"}},
       "1:0 2:1 3:2"},
      {"a mail naming itself", {{1, 100, "r", "r"}, {2, 200, "a", "x r", "a"}}, "1:0 2:1"},
      {"a cycle of replies cut at its earliest mail",
       {{1, 100, "a", "b"}, {2, 200, "b", "a"}, {3, 300, "c", "b"}},
       "1:0 2:1 3:2"},
      {"a cycle met from a mail outside it is cut where the walk meets it again",
       {{1, 50, "x", "a"}, {2, 100, "a", "b"}, {3, 200, "b", "a"}},
       "2:0 1:1 3:1"},
      {"a duplicate message id: replies go to the first",
       {{1, 100, "r", ""}, {2, 200, "d", "r"}, {3, 300, "d", "r"}, {4, 400, "x", "d"}},
       "1:0 2:1 4:2 3:1"},
      {"a missing parent: under the nearest archived ancestor",
       {{1, 100, "g", ""}, {2, 200, "c", "g p"}, {3, 300, "d", "g p c"}},
       "1:0 2:1 3:2"},
      {"In-Reply-To that References leave out comes before their last id",
       {{1, 100, "a", ""}, {2, 150, "c", ""}, {3, 200, "d", "a missing", "c"}},
       "1:0 2:0 3:1"},
      {"replies to one missing mail share its placeholder",
       {{1, 100, "a", "m"}, {2, 200, "b", "m"}, {3, 300, "c", "m a"}},
       "[m] 1:0 3:1 2:0"},
      {"mails under one placeholder stay together, at the first of them",
       {{1, 100, "a", "m"}, {2, 200, "x", ""}, {3, 300, "b", "m k"}, {4, 400, "y", "n"}},
       "[m] 1:0 3:0 2:0 [n] 4:0"},
      {"ids that differ in case are other ids",
       {{1, 100, "A", ""}, {2, 200, "b", "a"}},
       "1:0 [a] 2:0"},
      {"no mails", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(order_of(c.mails), c.order);
  }
}

TEST(ThreadOrder, DeepWideAndLongChainsDoNotRecurse) {
  // A chain 10,000 deep, each mail naming every mail before it.
  std::vector<mail> chain;
  std::string refs;
  // refs is extended after the push, so mail 4 names "m1 m2 m3" and its nearest held id is m3,
  // giving one level per mail.
  for (int64_t i = 1; i <= 10000; ++i) {
    chain.push_back({i, i, "m" + std::to_string(i), refs});
    refs += (refs.empty() ? "" : " ") + ("m" + std::to_string(i));
  }
  std::vector<thread_mail> mails = mails_of(chain);
  std::vector<thread_place> places = order_thread(mails);
  ASSERT_EQ(places.size(), 10000u);
  for (size_t i = 0; i < places.size(); ++i) {
    ASSERT_EQ(mails[places[i].mail].idx, static_cast<int64_t>(i + 1));
    ASSERT_EQ(places[i].level, static_cast<int64_t>(i));
  }

  // 20,000 replies to one root, numbered against their dates.
  std::vector<mail> wide{{1, 0, "r", ""}};
  // Dates fall as numbers rise: mail 2 is dated 29998 and mail 20001 is dated 9999, so the highest
  // number comes right after the root.
  for (int64_t i = 2; i <= 20001; ++i) wide.push_back({i, 30000 - i, "w" + std::to_string(i), "r"});
  mails = mails_of(wide);
  places = order_thread(mails);
  ASSERT_EQ(places.size(), 20001u);
  EXPECT_EQ(mails[places[1].mail].idx, 20001);
  EXPECT_EQ(mails[places.back().mail].idx, 2);
  EXPECT_EQ(places.back().level, 1);
  EXPECT_EQ(places.back().parent, 0u);

  // A cycle through 10,000 mails, each naming the next.
  std::vector<mail> ring;
  // Mail 10000 wraps round to c1. The walk from mail 1 returns to it and cuts its parent, leaving
  // 10000 as its reply, then 9999, down to mail 2 at level 9999.
  for (int64_t i = 1; i <= 10000; ++i)
    ring.push_back({i, i, "c" + std::to_string(i), "c" + std::to_string(i % 10000 + 1)});
  mails = mails_of(ring);
  places = order_thread(mails);
  ASSERT_EQ(places.size(), 10000u);
  EXPECT_EQ(mails[places[0].mail].idx, 1);
  EXPECT_EQ(mails[places[1].mail].idx, 10000);
  EXPECT_EQ(places.back().level, 9999);
}

// Prefixes and tags are cut in turn until neither matches: "[linux-mips] Re: [PATCH] fix" loses
// the tag, "Re:", then the second tag. "Regarding" stays because a prefix needs its colon, and an
// unclosed bracket is not a tag.
TEST(ThreadOrder, SubjectTopic) {
  const std::pair<const char*, const char*> cases[] = {
      {"Patch for mips", "Patch for mips"},
      {"Re: Patch for mips", "Patch for mips"},
      {"RE: re:Fwd: FW:  Patch", "Patch"},
      {"[linux-mips] Re: [PATCH] fix", "fix"},
      {"  Re: spaced  ", "spaced"},
      {"Regarding the plan", "Regarding the plan"},
      {"[unclosed tag", "[unclosed tag"},
      {"Re:", ""},
      {"", ""},
  };
  for (const auto& [subject, topic] : cases) EXPECT_EQ(subject_topic(subject), topic) << subject;
}

}  // namespace
