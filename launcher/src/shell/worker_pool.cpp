/*
 * Runs posted jobs in first-in, first-out order on a fixed set of threads, with one mutex guarding
 * the queue, the stop flag and the count of running jobs.
 */
#include "shell/worker_pool.h"

namespace ec {

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { finish(); }

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The lock is released by now: each worker needs it to wake, drain the queue and return, so
  // joining while holding it would deadlock.
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

bool WorkerPool::abandon_within(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    wake_.notify_all();
    if (!idle_.wait_for(lock, limit, [this] { return running_ == 0; })) return false;
  }
  finish();
  return true;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and nothing left to run
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Counted under the same lock as the pop, so abandon_within cannot see zero running while a
      // job taken off the queue is about to start.
      ++running_;
    }
    job();
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
}

}  // namespace ec
