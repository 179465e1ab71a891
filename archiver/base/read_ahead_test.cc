#include "base/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Every item comes once, in order, in its own slot, and the thread never
// writes the slot the caller holds nor runs more than a window ahead.
TEST(ReadAhead, GivesItemsInOrderAndNeverTouchesTheHeldSlot) {
  for (const bool threaded : {false, true})
    for (const size_t window : {2u, 3u, 16u}) {
      SCOPED_TRACE(testing::Message() << threaded << " " << window);
      constexpr size_t count = 2000;
      std::vector<size_t> slots(window, count);  // the item in each slot
      std::atomic<size_t> held{read_ahead::none};
      std::atomic<size_t> taken{0};
      std::atomic<bool> overran{false};
      read_ahead ahead(count, window, threaded, [&](size_t item, size_t slot) {
        if (slot == held.load() || item >= taken.load() + window) overran = true;
        slots[slot] = item;
      });
      EXPECT_EQ(ahead.window(), window);
      for (size_t expected = 0; expected < count; ++expected) {
        held = read_ahead::none;  // the item held before is given back
        const size_t slot = ahead.next();
        ASSERT_NE(slot, read_ahead::none);
        held = slot;
        taken = expected + 1;
        ASSERT_EQ(slots[slot], expected);
        if (expected % 97 == 0) std::this_thread::yield();  // let the thread catch up
      }
      EXPECT_EQ(ahead.next(), read_ahead::none);
      EXPECT_FALSE(overran);
    }
}

// An owner that stops taking early ends the thread, which waits for room.
TEST(ReadAhead, StopsWhenLeftEarly) {
  std::atomic<size_t> made{0};
  {
    read_ahead ahead(1000000, 4, true, [&](size_t, size_t) { ++made; });
    ASSERT_EQ(ahead.next(), 0u);
  }
  EXPECT_LE(made.load(), 4u);
}

}  // namespace
