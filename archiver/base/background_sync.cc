/*
 * Syncs on a thread that waits on a condition variable between syncs, so the destructor can cut
 * that wait short.
 */
#include "base/background_sync.h"

#include <unistd.h>

#include <chrono>

background_sync::~background_sync() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void background_sync::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, std::chrono::milliseconds(interval_ms_),
                           [this] { return stopping_; })) {
      // Unlocked during the sync, so the destructor can set stopping_ without waiting for the
      // disk.
      lock.unlock();
      syncfs(fd_);  // a failure shows in the run's own final sync
      lock.lock();
    }
  });
}
