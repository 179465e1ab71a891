#include "base/background_sync.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing.h"

namespace {

// Syncing goes on beside writes to the same file system and ends with the
// object, also in the middle of its wait; a second start changes nothing,
// and an object never started ends at once.
TEST(BackgroundSync, RunsBesideWritesAndStopsWithTheObject) {
  const temp_dir temp;
  { background_sync never(temp.fd(), 10); }
  for (const unsigned interval : {1u, 60000u}) {
    background_sync sync(temp.fd(), interval);
    sync.start();
    sync.start();
    for (int i = 0; i < 200; ++i)
      std::ofstream(temp.path() / ("f" + std::to_string(i))) << std::string(4096, 'x');
  }
  SUCCEED();
}

}  // namespace
