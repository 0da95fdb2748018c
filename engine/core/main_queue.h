#pragma once
// Hand-off of completions from worker threads to the main thread, and a small worker pool.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zv {

// Work posted here runs on the main thread in the frame's queue step, never inside the call
// that posted it. Thread-safe. Work posted while draining runs in the next frame.
class MainQueue {
 public:
  void Post(std::function<void()> fn);
  // Runs what was queued before the call; returns how many ran.
  size_t Drain();
  size_t Pending() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> q_;
};

// A fixed pool of worker threads for I/O, decoding and encoding. Jobs must not touch scene state;
// they hand results back with MainQueue::Post.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads = 0);  // 0: hardware concurrency, at most 4
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  void Submit(std::function<void()> job);
  // Waits until every submitted job has finished (tests and shutdown).
  void WaitIdle();
  size_t ThreadCount() const { return threads_.size(); }

 private:
  void Run();
  std::mutex mu_;
  std::condition_variable cv_, idleCv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t running_ = 0;
  bool stop_ = false;
};

}  // namespace zv
