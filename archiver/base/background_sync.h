#pragma once
// Making a file system's writes durable in the background, while more are
// being made.
//
// A run that writes hundreds of megabytes of pages ends with one syncfs,
// which then has all of them to write back at once while the run waits.
// Syncing every quarter second beside the writing instead lets the disk
// work while the run still computes, and leaves little for the final sync.
// This is only a head start: the run's own final sync is what makes its
// writes durable, and it reports any failure.

#include <condition_variable>
#include <mutex>
#include <thread>

/// A thread that, once started, syncs the file system of a descriptor
/// (syncfs) every `interval_ms` until the object goes. Borrows `fd`, which
/// must stay open while it lives. Not copyable.
class background_sync {
 public:
  background_sync(int fd, unsigned interval_ms) : fd_(fd), interval_ms_(interval_ms) {}
  /// Stops the thread after the sync under way, if any.
  ~background_sync();
  background_sync(const background_sync&) = delete;
  background_sync& operator=(const background_sync&) = delete;

  /// Starts the thread; later calls do nothing. Start it after the process
  /// is confined, so that the thread inherits the confinement.
  void start();

 private:
  int fd_;
  unsigned interval_ms_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};
