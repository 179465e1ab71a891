#include "pages/thread_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One mail: number, date, message id and reference ("" = none).
struct mail {
  int64_t idx;
  int64_t date;
  std::string msgid;
  std::string reference;
};

std::vector<thread_mail> mails_of(const std::vector<mail>& list) {
  std::vector<thread_mail> out;
  for (const mail& m : list) {
    thread_mail t;
    t.idx = m.idx;
    t.date = m.date;
    if (!m.msgid.empty()) t.msgid = m.msgid;
    if (!m.reference.empty()) t.reference = m.reference;
    out.push_back(t);
  }
  return out;
}

// The order as "idx:level" words.
std::string order_of(const std::vector<mail>& list, int64_t root) {
  const std::vector<thread_mail> mails = mails_of(list);
  std::string out;
  for (const thread_place& p : order_thread(mails, root)) {
    out += (out.empty() ? "" : " ") + std::to_string(mails[p.mail].idx) + ":" +
           std::to_string(p.level);
  }
  return out;
}

TEST(ThreadOrder, ParentsBeforeRepliesRepliesByDate) {
  struct {
    const char* what;
    std::vector<mail> mails;
    int64_t root;
    const char* order;
  } cases[] = {
      {"replies by date, not by number",
       {{1, 100, "r", ""}, {2, 300, "a", "r"}, {3, 200, "b", "r"}, {4, 150, "c", "a"}},
       1,
       "1:0 3:1 2:1 4:2"},
      {"equal dates by number",
       {{1, 100, "r", ""}, {3, 200, "b", "r"}, {2, 200, "a", "r"}},
       1,
       "1:0 2:1 3:1"},
      {"a reply dated before its parent still follows it",
       {{1, 500, "r", ""}, {2, 100, "a", "r"}, {3, 50, "b", "a"}},
       1,
       "1:0 2:1 3:2"},
      {"the root answering itself", {{1, 100, "r", "r"}, {2, 200, "a", "r"}}, 1, "1:0 2:1"},
      {"a cycle of replies cut at the root",
       {{1, 100, "a", "b"}, {2, 200, "b", "a"}, {3, 300, "c", "b"}},
       1,
       "1:0 2:1 3:2"},
      {"a duplicate message id: replies go to the first",
       {{1, 100, "r", ""}, {2, 200, "d", "r"}, {3, 300, "d", "r"}, {4, 400, "x", "d"}},
       1,
       "1:0 2:1 4:2 3:1"},
      {"a mail cut off from the root hangs under it",
       {{1, 100, "r", ""}, {2, 200, "a", "zz"}, {3, 300, "b", "a"}},
       1,
       "1:0 2:1 3:2"},
      {"a root that is not there", {{1, 100, "r", ""}}, 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(order_of(c.mails, c.root), c.order);
  }
}

TEST(ThreadOrder, DeepAndWideThreadsDoNotRecurse) {
  // A chain 10,000 deep, each mail answering the one before.
  std::vector<mail> chain;
  for (int64_t i = 1; i <= 10000; ++i)
    chain.push_back({i, i, "m" + std::to_string(i), i > 1 ? "m" + std::to_string(i - 1) : ""});
  std::vector<thread_mail> mails = mails_of(chain);
  std::vector<thread_place> places = order_thread(mails, 1);
  ASSERT_EQ(places.size(), 10000u);
  for (size_t i = 0; i < places.size(); ++i) {
    ASSERT_EQ(mails[places[i].mail].idx, static_cast<int64_t>(i + 1));
    ASSERT_EQ(places[i].level, static_cast<int64_t>(i));
  }

  // 20,000 replies to one root, numbered against their dates.
  std::vector<mail> wide{{1, 0, "r", ""}};
  for (int64_t i = 2; i <= 20001; ++i) wide.push_back({i, 30000 - i, "w" + std::to_string(i), "r"});
  mails = mails_of(wide);
  places = order_thread(mails, 1);
  ASSERT_EQ(places.size(), 20001u);
  EXPECT_EQ(mails[places[1].mail].idx, 20001);
  EXPECT_EQ(mails[places.back().mail].idx, 2);
  EXPECT_EQ(places.back().level, 1);
  EXPECT_EQ(places.back().parent, 0u);
}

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
