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
  changed_.notify_all();
  thread_.join();
}

void read_ahead::serve() {
  for (size_t i = 0; i < count_; ++i) {
    {
      // Item i's slot is free once the item made in it before has been
      // given back: the caller then holds item taken_ - 1 at most.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ending_ || i + 1 < taken_ + window_; });
      if (ending_) return;
    }
    make_(i, i % window_);
    {
      std::lock_guard lock(mutex_);
      made_ = i + 1;
    }
    changed_.notify_all();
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
  changed_.notify_all();
  changed_.wait(lock, [&] { return made_ > i; });
  return i % window_;
}
