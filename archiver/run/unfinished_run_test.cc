/*
 * Checks the run record in two halves. The first group works on real files in a temporary
 * directory: it writes records through the marking functions or as raw text, then reads them back
 * and compares whole structs. The second group needs no files, as planning depends only on its two
 * arguments; a table pairs a found record and facts with the expected plan, and one loop checks
 * each row.
 */
#include "run/unfinished_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing.h"

namespace {

class UnfinishedRun : public ::testing::Test {
 protected:
  int fd() const { return dir_.fd(); }
  std::filesystem::path record() const { return dir_.path() / ".unfinished-run"; }
  temp_dir dir_;
};

// Spells out the range that the reader builds as a default mail_range{}, so a change to those
// defaults makes the damaged-record test fail.
const unfinished_run everything{1, true, 0, {{1, INT64_MAX}}};

TEST_F(UnfinishedRun, RecordRoundTripReplacementAndRemoval) {
  EXPECT_FALSE(read_unfinished_run(fd()));
  // The mbox length does not fit in 32 bits, and the owed range 3-9 lies below first_mail 42:
  // entries are owed independently of pages, so the reader must accept both.
  const unfinished_run full{42, true, 123456789012, {{3, 9}, {42, 50}}};
  mark_run_unfinished(fd(), full);
  EXPECT_EQ(read_unfinished_run(fd()), full);
  // This record's text is shorter than the one before it, so bytes left over from the earlier
  // record would show up in the read below.
  const unfinished_run owed_only{0, false, 7, {{5, 5}}};
  mark_run_unfinished(fd(), owed_only);
  EXPECT_EQ(read_unfinished_run(fd()), owed_only);

  // Finishing with something left replaces the record; without, removes it.
  mark_run_finished(fd(), -1, full);
  // With -1 as the mbox descriptor the fdatasync is skipped; the syncfs and the replacement still
  // happen.
  EXPECT_EQ(read_unfinished_run(fd()), full);
  mark_run_finished(fd(), -1, std::nullopt);
  EXPECT_FALSE(read_unfinished_run(fd()));
  mark_run_finished(fd(), -1, std::nullopt);  // already gone: fine
  // Counting directory entries also catches a temporary file that was left behind, which reading
  // the record would not reveal.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0);
}

TEST_F(UnfinishedRun, OlderRecordOwesEveryEntryFromItsFirstMail) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
  std::ofstream(record()) << "12 3456\n";
  EXPECT_EQ(read_unfinished_run(fd()), (unfinished_run{12, false, 3456, {{12, INT64_MAX}}}));
}

TEST_F(UnfinishedRun, DamagedRecordAsksForEverything) {
  for (const char* text :
       {"", "12", "x y\n", "0 5\n", "3 -1\n", "3 5 junk\n", "3 1 5\n7-6\n", "3 1 5 7-6\n",
        "3 1 5 7-9 8-10\n", "3 2 5\n", "3 1 5 0-4\n", "3 1 5 4-\n", "3 1 5"}) {
    // Each text replaces the previous one, since opening the stream truncates. The texts fail at
    // different steps: "3 1 5" lacks only the final newline, "3 2 5" has a flag above 1, and in
    // "7-9 8-10" the second range starts inside the first.
    std::ofstream(record()) << text;
    EXPECT_EQ(read_unfinished_run(fd()), everything) << text;
  }
}

// The course of a run, from the record an earlier run left and the facts.
struct plan_case {
  const char* what;
  std::optional<unfinished_run> found;
  // Filled by position with six values, so threads_remade stays false in every row.
  run_facts facts;
  // Expected:
  int64_t last_published;
  bool all_months;
  // Here nullopt means the mbox is left alone, whereas 0 means it is emptied.
  std::optional<int64_t> cut;
  // Samples around the range edges, not full lists. A due number may exceed last_number, as 151
  // does with 150 stored, because the plan gives the mbox entries no upper limit.
  std::vector<int64_t> due, not_due;  // mail numbers that get an mbox entry, or not
  // Owed and new ranges appear joined: 101-150 owed plus new mails 101-160 gives the single range
  // 101-160.
  unfinished_run record;
  std::optional<unfinished_run> left;
};

// GCC 12 at -O3 takes the vectors inside this large table of aggregates for
// uninitialised where it destroys them (-Wmaybe-uninitialized, a false
// positive: every member of every case is initialised).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(PlanRun, Cases) {
  // facts: last_stored, last_number, mbox_length, has_mbox, pages_only, all_months
  // clang-format off
  const plan_case cases[] = {
      {"plain run with the mbox",
       std::nullopt, {100, 150, 5000, true, false, false},
       100, false, std::nullopt, {101, 150}, {100}, {101, false, 5000, {{101, 150}}}, std::nullopt},
      {"after a killed run with the mbox",
       unfinished_run{101, false, 5000, {{101, 150}}}, {150, 150, 7000, true, false, false},
       100, false, 5000, {101, 150}, {100}, {101, false, 5000, {{101, 150}}}, std::nullopt},
      {"a run without the mbox keeps what the mbox is owed",
       unfinished_run{101, false, 5000, {{101, 150}}}, {150, 200, 0, false, false, false},
       100, false, std::nullopt, {}, {101, 160}, {101, false, 5000, {{101, 150}}},
       unfinished_run{0, false, 5000, {{101, 150}}}},
      {"the next run with the mbox appends only what is owed and its own",
       unfinished_run{0, false, 5000, {{101, 150}}}, {200, 250, 6000, true, false, false},
       100, false, 5000, {101, 150, 201, 250}, {151, 200},
       {101, false, 5000, {{101, 150}, {201, 250}}}, std::nullopt},
      {"a killed run without the mbox does not cut the mbox",
       unfinished_run{101, false, 0, {}}, {150, 150, 9000, true, false, false},
       100, false, std::nullopt, {151}, {101, 150}, {101, false, 9000, {}}, std::nullopt},
      {"a killed run before its commit owes one range, not two",
       unfinished_run{101, false, 5000, {{101, 150}}}, {100, 160, 5200, true, false, false},
       100, false, 5000, {101, 160}, {}, {101, false, 5000, {{101, 160}}}, std::nullopt},
      {"a record of the older form",
       unfinished_run{101, false, 5000, {{101, INT64_MAX}}}, {150, 150, 7000, true, false, false},
       100, false, 5000, {101, 150}, {100}, {101, false, 5000, {{101, INT64_MAX}}}, std::nullopt},
      {"an mbox shorter than recorded is not cut",
       unfinished_run{101, false, 5000, {{101, 150}}}, {150, 150, 10, true, false, false},
       100, false, std::nullopt, {101}, {}, {101, false, 10, {{101, 150}}}, std::nullopt},
      {"-a empties the mbox and forgets what it was owed",
       unfinished_run{0, false, 5000, {{101, 150}}}, {0, 150, 9000, true, false, false},
       0, false, 0, {1, 150}, {}, {1, false, 0, {{1, 150}}}, std::nullopt},
      {"-I, and a record of -I",
       unfinished_run{151, true, 0, {}}, {150, 160, 0, false, false, false},
       150, true, std::nullopt, {}, {151}, {151, true, 0, {}}, std::nullopt},
      {"-r records every page and keeps what it found",
       unfinished_run{0, false, 5000, {{101, 150}}}, {150, 150, 9000, true, true, false},
       0, true, std::nullopt, {}, {1, 101, 151}, {1, true, 5000, {{101, 150}}},
       unfinished_run{0, false, 5000, {{101, 150}}}},
      {"the highest number there is is stored: no page is due",
       std::nullopt, {INT64_MAX, INT64_MAX, 0, true, false, false},
       INT64_MAX, false, std::nullopt, {}, {INT64_MAX}, {0, false, 0, {}}, std::nullopt},
      {"-r without a record",
       std::nullopt, {150, 150, 0, false, true, false},
       0, true, std::nullopt, {}, {1, 151}, {1, true, 0, {}}, std::nullopt},
  };
  // clang-format on
  for (const plan_case& c : cases) {
    // Adds the row's description to any failure message, since all rows share the same checks.
    SCOPED_TRACE(c.what);
    const run_plan plan = plan_run(c.found, c.facts);
    EXPECT_EQ(plan.last_published, c.last_published);
    EXPECT_EQ(plan.all_months, c.all_months);
    EXPECT_EQ(plan.cut_mbox_to, c.cut);
    for (int64_t n : c.due) EXPECT_TRUE(plan.mbox.due(n)) << n;
    for (int64_t n : c.not_due) EXPECT_FALSE(plan.mbox.due(n)) << n;
    EXPECT_EQ(plan.record, c.record);
    EXPECT_EQ(plan.left, c.left);
  }
}
#pragma GCC diagnostic pop

}  // namespace
