/*
 * Carries work between threads: the pool's workers run submitted jobs, and MainQueue holds
 * callbacks until Drain runs them on its caller's thread. Both run work outside their mutex and
 * log exceptions, so one failing task stops neither the batch nor the thread.
 */
#include "engine/core/main_queue.h"

#include <exception>
#include <string>

#include "engine/core/log.h"

namespace zv {

void MainQueue::Post(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  q_.push_back(std::move(fn));
}

size_t MainQueue::Drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lk(mu_);
    // Swapping the queue out lets tasks call Post without deadlock; what they add waits for the
    // next Drain.
    batch.swap(q_);
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (const std::exception& e) {
      Log::Error(std::string("Main-thread task failed: ") + e.what());
    } catch (...) {
      Log::Error("Main-thread task failed");
    }
  }
  return batch.size();
}

size_t MainQueue::Pending() const {
  std::lock_guard lk(mu_);
  return q_.size();
}

void MainQueue::Clear() {
  // Declared before the lock so it is destroyed after the unlock: destructors of captured objects
  // may then use the queue.
  std::deque<std::function<void()>> old;
  std::lock_guard lk(mu_);
  old.swap(q_);
}

WorkerPool::WorkerPool(unsigned n) {
  if (n == 0) {
    n = std::thread::hardware_concurrency();
    if (n == 0) n = 2;
    if (n > 4) n = 4;
  }
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void WorkerPool::WaitIdle() {
  std::unique_lock lk(mu_);
  // Must not be called from a job, which would wait for itself.
  idleCv_.wait(lk, [&] { return jobs_.empty() && running_ == 0; });
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping and drained
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Counted under the same lock as the pop, so WaitIdle cannot see an empty queue while a job
      // is in hand.
      ++running_;
    }
    try {
      job();
    } catch (const std::exception& e) {
      Log::Error(std::string("Worker job failed: ") + e.what());
    } catch (...) {
      Log::Error("Worker job failed");
    }
    {
      std::lock_guard lk(mu_);
      --running_;
      if (jobs_.empty() && running_ == 0) idleCv_.notify_all();
    }
  }
}

}  // namespace zv
