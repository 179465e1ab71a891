#pragma once
// Work run on a few threads beside the caller, in order per key.
//
// A run spends half its time in the kernel creating and writing its page
// files, which needs no answer before the run goes on. Jobs handed over
// here run on one of a few threads, chosen by the job's key: jobs of one
// key run one after another in the order they were given, so two writes of
// one file cannot overtake each other, while jobs of other keys run beside
// them. Threads started after the process is confined inherit its
// confinement, so the owner makes this object after confining.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

/// Why a job failed: the message the run ends with and errno's value then
/// (0 when the message stands alone).
struct job_failure {
  int error = 0;
  std::string message;
};

/// Ends the process with status 1 and `f`'s message, followed by errno's
/// text when `f` has an errno value (as err() and errx() do).
[[noreturn]] void exit_with(const job_failure& f);

/// Within a job, or code that only jobs call: fails it as err() and errx()
/// would end the run, by throwing a job_failure of the message formatted
/// like printf, with errno's value (job_err) or without (job_errx). The
/// job's thread hands it on as if the job had returned it.
[[noreturn]] void job_err(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void job_errx(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// A fixed set of threads, each with its own queue of jobs. Not copyable.
class keyed_workers {
 public:
  /// A job returns nullopt when it succeeded, else its failure, which it
  /// may also throw (job_err).
  using job = std::function<std::optional<job_failure>()>;

  /// Starts `threads` threads, each holding at most `queue_limit` (at least
  /// 1) jobs not yet begun, and all of them jobs that hold at most
  /// `byte_limit` bytes together until they have run (see submit()). With
  /// no threads, submit() runs each job at once on the caller.
  keyed_workers(unsigned threads, size_t queue_limit, size_t byte_limit = SIZE_MAX);
  /// Runs the jobs still queued, then ends the threads.
  ~keyed_workers();
  keyed_workers(const keyed_workers&) = delete;
  keyed_workers& operator=(const keyed_workers&) = delete;

  /// Queues `j`, which holds `bytes` bytes until it has run, behind the
  /// jobs given before with the same `key`. Waits while that queue is full
  /// or the bytes held would pass the limit (a job alone may pass it). Once
  /// a job has failed, the jobs not yet begun are dropped, and so is `j`.
  /// Jobs that have run are destroyed here and in wait(), on the caller's
  /// thread. A sleeping thread is woken for a batch of jobs, so a few may
  /// wait unbegun until more come, start_queued() or wait().
  void submit(size_t key, job j, size_t bytes = 0);

  /// Has every thread with jobs queued begin them now, without waiting for
  /// them: for a job whose end the caller waits for later, so that it runs
  /// beside what the caller does meanwhile.
  void start_queued();

  /// The first failure so far, if any. Cheap while there is none.
  std::optional<job_failure> failure() const;

  /// Waits until every job given so far has run or been dropped; returns
  /// the first failure, if any.
  std::optional<job_failure> wait();

 private:
  struct queued {
    job run;
    size_t bytes;
  };
  struct lane {
    std::deque<queued> jobs;
    bool busy = false;
    std::condition_variable work;  // a job was queued, or the end came
    std::thread thread;
  };
  void serve(unsigned index);
  void fail(job_failure f);
  void bury();

  mutable std::mutex mutex_;
  std::condition_variable progress_;  // a job ended or was dropped
  std::vector<std::unique_ptr<lane>> lanes_;
  // Jobs that have run, destroyed by the caller's thread: what a job holds
  // was mostly allocated there, and freeing it on another thread would
  // make both contend for the allocator's locks.
  std::vector<job> done_;
  size_t queue_limit_;
  size_t byte_limit_;
  size_t held_bytes_ = 0;  // by the jobs queued and running
  bool ending_ = false;
  std::atomic<bool> failed_{false};  // failure_ is set: read without the lock
  std::optional<job_failure> failure_;
};

/// The number of threads to write pages on beside the caller: one fewer
/// than the processors this process may run on, at most `at_most`.
unsigned spare_processors(unsigned at_most);
