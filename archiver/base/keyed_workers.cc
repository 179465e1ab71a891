#include "base/keyed_workers.h"

#include <err.h>
#include <errno.h>
#include <sched.h>
#include <stdarg.h>

#include <algorithm>
#include <utility>

#include "base/alloc_format.h"

namespace {

// A sleeping thread is woken when this many jobs wait for it (or half the
// bytes, or the caller waits): one wake-up, a system call on either side,
// for a batch of writes instead of one for each.
constexpr size_t wake_batch = 16;

// Runs `j`; a failure it throws counts as returned.
std::optional<job_failure> run_job(const keyed_workers::job& j) {
  try {
    return j();
  } catch (job_failure& f) {
    return std::move(f);
  }
}

}  // namespace

keyed_workers::keyed_workers(unsigned threads, size_t queue_limit, size_t byte_limit)
    : queue_limit_(std::max<size_t>(queue_limit, 1)), byte_limit_(byte_limit) {
  lanes_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) lanes_.push_back(std::make_unique<lane>());
  for (unsigned i = 0; i < threads; ++i) lanes_[i]->thread = std::thread([this, i] { serve(i); });
}

keyed_workers::~keyed_workers() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  start_queued();
  for (auto& l : lanes_) l->thread.join();
}

void keyed_workers::fail(job_failure f) {
  std::lock_guard lock(mutex_);
  if (failure_) return;
  failure_ = std::move(f);
  failed_.store(true, std::memory_order_release);
  // What has not begun is dropped: after a failure the run ends, and its
  // record has the next run write everything again.
  for (auto& l : lanes_) {
    for (const queued& q : l->jobs) held_bytes_ -= q.bytes;
    l->jobs.clear();
  }
  progress_.notify_all();
}

void keyed_workers::bury() {
  std::vector<job> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(done_);
  }
}

void keyed_workers::submit(size_t key, job j, size_t bytes) {
  if (failed_.load(std::memory_order_acquire)) return;
  if (lanes_.empty()) {
    if (std::optional<job_failure> f = run_job(j)) fail(std::move(*f));
    return;
  }
  bury();
  lane& l = *lanes_[key % lanes_.size()];
  std::unique_lock lock(mutex_);
  const auto room = [&] {
    return (l.jobs.size() < queue_limit_ &&
            (held_bytes_ == 0 || held_bytes_ + bytes <= byte_limit_)) ||
           failure_;
  };
  if (!room()) {
    start_queued();  // some may sleep on fewer jobs than a batch
    progress_.wait(lock, room);
  }
  if (failure_) return;
  l.jobs.push_back({std::move(j), bytes});
  held_bytes_ += bytes;
  const bool wake = l.jobs.size() >= wake_batch || held_bytes_ >= byte_limit_ / 2;
  lock.unlock();
  if (wake) l.work.notify_one();
}

// A thread woken with nothing queued goes back to sleep.
void keyed_workers::start_queued() {
  for (auto& l : lanes_) l->work.notify_one();
}

void keyed_workers::serve(unsigned index) {
  lane& l = *lanes_[index];
  std::unique_lock lock(mutex_);
  for (;;) {
    l.work.wait(lock, [&] { return !l.jobs.empty() || ending_; });
    if (l.jobs.empty()) return;  // ending, and nothing left
    job j = std::move(l.jobs.front().run);
    const size_t bytes = l.jobs.front().bytes;
    l.jobs.pop_front();
    l.busy = true;
    // A caller waiting for room is woken when the queue is down to half
    // its limit, or the bytes held to half the budget, and goes on with a
    // batch of jobs: woken for every job that ends, it would hand over one
    // at a time, and both threads would pay a system call for each.
    if (l.jobs.size() == queue_limit_ / 2) progress_.notify_all();
    lock.unlock();
    std::optional<job_failure> f = run_job(j);
    if (f) fail(std::move(*f));
    lock.lock();
    done_.push_back(std::move(j));
    const size_t before = held_bytes_;
    held_bytes_ -= bytes;
    l.busy = false;
    // An idle lane is what wait() waits for; when the last one goes idle,
    // nothing is held, which a caller with a job above the budget waits for.
    if (l.jobs.empty() || (before > byte_limit_ / 2 && held_bytes_ <= byte_limit_ / 2))
      progress_.notify_all();
  }
}

std::optional<job_failure> keyed_workers::failure() const {
  if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return failure_;
}

std::optional<job_failure> keyed_workers::wait() {
  std::optional<job_failure> f;
  {
    std::unique_lock lock(mutex_);
    start_queued();
    progress_.wait(lock, [&] {
      return std::all_of(lanes_.begin(), lanes_.end(),
                         [](const auto& l) { return l->jobs.empty() && !l->busy; });
    });
    f = failure_;
  }
  bury();
  return f;
}

void exit_with(const job_failure& f) {
  if (f.error == 0) errx(1, "%s", f.message.c_str());
  errno = f.error;
  err(1, "%s", f.message.c_str());
}

void job_err(const char* format, ...) {
  job_failure f;
  f.error = errno;
  va_list args;
  va_start(args, format);
  f.message = alloc_vformat(format, args);
  va_end(args);
  throw f;
}

void job_errx(const char* format, ...) {
  job_failure f;
  va_list args;
  va_start(args, format);
  f.message = alloc_vformat(format, args);
  va_end(args);
  throw f;
}

unsigned spare_processors(unsigned at_most) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int count = CPU_COUNT(&set);
  return count <= 1 ? 0 : std::min(static_cast<unsigned>(count - 1), at_most);
}
