#include "base/read_ahead.h"

#include <algorithm>
#include <utility>

read_ahead::read_ahead(size_t count, size_t window, bool threaded,
                       std::function<void(size_t, size_t)> make)
    : count_(count), window_(std::max<size_t>(window, 2)), make_(std::move(make)) {
  if (threaded && count_ > 0) thread_ = std::thread([this] { serve(); });
}

read_ahead::~read_ahead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  room_made_.notify_one();
  thread_.join();
}

void read_ahead::serve() {
  for (size_t i = 0; i < count_; ++i) {
    {
      // Item i's slot is free once the item made in it before has been
      // given back; when none is, the thread sleeps until half the window is.
      std::unique_lock lock(mutex_);
      if (room(i) == 0 && !ending_) {
        thread_waits_ = true;
        room_made_.wait(lock, [&] { return ending_ || room(i) >= window_ / 2; });
        thread_waits_ = false;
      }
      if (ending_) return;
    }
    make_(i, i % window_);
    bool wake;
    {
      std::lock_guard lock(mutex_);
      made_ = i + 1;
      wake = caller_waits_;
    }
    if (wake) item_made_.notify_one();
  }
}

size_t read_ahead::next() {
  if (taken_ == count_) return none;
  const size_t i = taken_;
  if (!thread_.joinable()) {
    make_(i, i % window_);
    ++taken_;
    return i % window_;
  }
  std::unique_lock lock(mutex_);
  ++taken_;  // gives back item i - 1
  if (thread_waits_ && room(made_) >= window_ / 2) room_made_.notify_one();
  if (made_ <= i) {
    caller_waits_ = true;
    item_made_.wait(lock, [&] { return made_ > i; });
    caller_waits_ = false;
  }
  return i % window_;
}
