#include "base/keyed_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Jobs of one key run in the order given and on one thread, whatever the
// number of threads; with threads, none runs on the caller's.
TEST(KeyedWorkers, JobsOfOneKeyRunInOrderOnOneThread) {
  for (const unsigned threads : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    constexpr size_t keys = 7, per_key = 300;
    std::vector<std::vector<size_t>> seen(keys);
    std::vector<std::thread::id> thread_of(keys);
    std::atomic<bool> moved{false}, on_caller{false};
    const std::thread::id caller = std::this_thread::get_id();
    {
      keyed_workers workers(threads, 3);
      for (size_t i = 0; i < per_key; ++i) {
        for (size_t k = 0; k < keys; ++k) {
          workers.submit(k, [&, k, i] {
            // Only the key's own thread touches its entries.
            if (i == 0) thread_of[k] = std::this_thread::get_id();
            if (thread_of[k] != std::this_thread::get_id()) moved = true;
            if (std::this_thread::get_id() == caller) on_caller = true;
            seen[k].push_back(i);
            return std::optional<job_failure>();
          });
        }
      }
      EXPECT_FALSE(workers.wait());
    }
    EXPECT_FALSE(moved);
    EXPECT_EQ(on_caller, threads == 0);
    for (size_t k = 0; k < keys; ++k) {
      ASSERT_EQ(seen[k].size(), per_key);
      for (size_t i = 0; i < per_key; ++i) ASSERT_EQ(seen[k][i], i) << "key " << k;
    }
  }
}

// A submit waits while its queue is full: when a job starts, no more than
// the limit of later jobs can have been handed over.
TEST(KeyedWorkers, QueueHoldsAtMostItsLimit) {
  constexpr size_t limit = 2, count = 40;
  keyed_workers workers(1, limit);
  std::atomic<size_t> given{0};
  std::atomic<size_t> most_ahead{0};
  for (size_t i = 0; i < count; ++i) {
    workers.submit(0, [&, i] {
      const size_t ahead = given.load() - i;
      if (ahead > most_ahead) most_ahead = ahead;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return std::optional<job_failure>();
    });
    ++given;
  }
  workers.wait();
  EXPECT_LE(most_ahead.load(), limit + 1);  // the queued ones and the one running
}

// A submit also waits while the bytes held would pass the budget, and a
// job above the budget alone waits until nothing else is held. A caller
// woken only at half the budget still gets every job run.
TEST(KeyedWorkers, BytesHeldStayWithinTheBudget) {
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    constexpr size_t budget = 1000, small = 300, large = 1500;
    keyed_workers workers(threads, 100, budget);
    std::atomic<size_t> handed{0}, ended{0}, most_held{0}, ran{0};
    for (size_t i = 0; i < 60; ++i) {
      const size_t bytes = i % 20 == 10 ? large : small;
      handed += bytes;  // before the call: it may wait inside
      workers.submit(i % 4, [&, bytes] {
        // What was handed over and has not ended: the jobs held, and at
        // most the one the caller is handing over.
        const size_t held = handed.load() - ended.load();
        if (held > most_held) most_held = held;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ended += bytes;
        ++ran;
        return std::optional<job_failure>();
      }, bytes);
    }
    EXPECT_FALSE(workers.wait());
    EXPECT_EQ(ran, 60u);
    EXPECT_LE(most_held.load(), budget + large);
  }
}

// A lone job is begun once the caller asks, not only when it waits: the
// caller goes on with other work meanwhile. The first wait leaves the key's
// thread asleep; the job then signals that it began before the wait.
TEST(KeyedWorkers, StartQueuedBeginsALoneJobBeforeTheWait) {
  keyed_workers workers(2, 64);
  workers.submit(5, [] { return std::optional<job_failure>(); });
  EXPECT_FALSE(workers.wait());
  std::promise<void> began, go_on;
  std::shared_future<void> signal = go_on.get_future().share();
  workers.submit(5, [&] {
    began.set_value();
    signal.wait();
    return std::optional<job_failure>();
  });
  workers.start_queued();
  std::future<void> begun = began.get_future();
  EXPECT_EQ(begun.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  go_on.set_value();
  EXPECT_FALSE(workers.wait());
}

// The first failure is kept; what was not begun is dropped, and so is what
// is given afterwards. The destructor runs what is still queued.
TEST(KeyedWorkers, FirstFailureStopsTheRest) {
  for (const unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    keyed_workers workers(threads, 4);
    std::atomic<int> ran{0};
    auto ok = [&] {
      ++ran;
      return std::optional<job_failure>();
    };
    workers.submit(1, ok);
    workers.submit(1, [&] {
      ++ran;
      return std::optional<job_failure>(job_failure{28, "failed to write 'x'"});
    });
    workers.wait();
    workers.submit(1, [&] {
      ++ran;
      return std::optional<job_failure>(job_failure{0, "a later failure"});
    });
    workers.submit(2, ok);
    const std::optional<job_failure> f = workers.wait();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->error, 28);
    EXPECT_EQ(f->message, "failed to write 'x'");
    ASSERT_TRUE(workers.failure());
    EXPECT_EQ(workers.failure()->message, "failed to write 'x'");
    EXPECT_EQ(ran, 2);
  }
  std::atomic<int> ran{0};
  {
    keyed_workers workers(2, 100);
    for (int i = 0; i < 50; ++i)
      workers.submit(static_cast<size_t>(i), [&] {
        ++ran;
        return std::optional<job_failure>();
      });
  }
  EXPECT_EQ(ran, 50);
}

// A failure thrown by job_err or job_errx counts as the job's own: the
// message formatted, errno's value kept by job_err only.
TEST(KeyedWorkers, ThrownFailureCountsAsReturned) {
  for (const unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    for (const bool with_errno : {true, false}) {
      keyed_workers workers(threads, 4);
      workers.submit(3, [&]() -> std::optional<job_failure> {
        errno = ENOSPC;
        if (with_errno) job_err("search: cannot write '%s'", "7171.bin");
        job_errx("search: malformed segment '%d-%d'", 1, 1024);
      });
      const std::optional<job_failure> f = workers.wait();
      ASSERT_TRUE(f);
      EXPECT_EQ(f->error, with_errno ? ENOSPC : 0);
      EXPECT_EQ(f->message, with_errno ? "search: cannot write '7171.bin'"
                                       : "search: malformed segment '1-1024'");
    }
  }
}

}  // namespace
