#pragma once
// Work done in order on a thread a few items ahead of the caller who takes
// its results in that order: the opening and reading of the next mail
// files while the caller parses, stores or renders the one before.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

/// Items 0 to count - 1, each made into one of `window` slots that the
/// caller owns (item i into slot i % window), at most `window` - 1 items
/// ahead of the one the caller holds. Not copyable.
class read_ahead {
 public:
  /// `make(i, slot)` makes item i into `slot`. It runs on a thread of this
  /// object's when `threaded` (which inherits the process's confinement
  /// only when it starts after it), else on the caller's, within next().
  /// `window` is at least 2.
  read_ahead(size_t count, size_t window, bool threaded,
             std::function<void(size_t item, size_t slot)> make);
  /// Stops the thread; what it made and was not taken stays in its slots.
  ~read_ahead();
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;

  /// Gives back the item taken before, if any, and waits until the next one
  /// is made; returns its slot, or `none` after the last item. The caller
  /// may use that slot until it calls next() again.
  size_t next();
  static constexpr size_t none = static_cast<size_t>(-1);

  size_t window() const { return window_; }

 private:
  void serve();

  size_t count_;
  size_t window_;
  std::function<void(size_t, size_t)> make_;
  // The slots free for the thread when it is to make item `i`.
  size_t room(size_t i) const { return taken_ + window_ - 1 - i; }

  size_t taken_ = 0;  // items 0 .. taken_ - 1 given out; all but the last given back
  std::mutex mutex_;
  // Each side sleeps until the other has done a batch (half the window, or
  // the one item waited for), so that a sleeper is woken once per batch
  // rather than once per item.
  std::condition_variable room_made_;  // the thread waits for free slots
  std::condition_variable item_made_;  // the caller waits for its item
  bool thread_waits_ = false;
  bool caller_waits_ = false;
  size_t made_ = 0;  // items 0 .. made_ - 1 are made
  bool ending_ = false;
  std::thread thread_;  // last: it uses the members above
};

/// The files of a list of numbers below a directory, each read into a
/// `Slot` by `read` (on read_ahead's thread when `threaded`), and taken in
/// the order of the numbers. Not copyable.
template <typename Slot>
class numbered_read_ahead {
 public:
  /// `read(dir_fd, number, slot)` reads the file of `number` into `slot`;
  /// `dir_fd` is borrowed and must stay open while this object lives.
  using reader = void (*)(int dir_fd, int64_t number, Slot& slot);

  numbered_read_ahead(int dir_fd, std::vector<int64_t> numbers, size_t window, bool threaded,
                      reader read)
      : dir_fd_(dir_fd),
        numbers_(std::move(numbers)),
        read_(read),
        slots_(std::max<size_t>(window, 2)),
        ahead_(numbers_.size(), slots_.size(), threaded,
               [this](size_t item, size_t slot) { read_(dir_fd_, numbers_[item], slots_[slot]); }) {}
  numbered_read_ahead(const numbered_read_ahead&) = delete;
  numbered_read_ahead& operator=(const numbered_read_ahead&) = delete;

  /// The next file's slot, in the order of the numbers; nullptr after the
  /// last. Valid until the next call.
  Slot* next() {
    const size_t slot = ahead_.next();
    return slot == read_ahead::none ? nullptr : &slots_[slot];
  }

 private:
  int dir_fd_;
  std::vector<int64_t> numbers_;
  reader read_;
  std::vector<Slot> slots_;
  read_ahead ahead_;  // last: its thread uses the members above
};
