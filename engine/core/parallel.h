#pragma once
// Fork-join over a few threads for pure computation that one call splits into independent parts
// (the rasteriser's row bands). The caller takes part and the call returns when every part has
// run, so nothing outlives it. Parts must not block or touch scene state; the first exception a
// part throws is rethrown by Run once every part has run.
//
//   ForkJoin::Shared().Run(bands, [&](int i) { DrawBand(i); });
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace zv {

class ForkJoin {
 public:
  // threads: helpers beside the caller (0 runs everything on the caller).
  explicit ForkJoin(unsigned helpers);
  ~ForkJoin();
  ForkJoin(const ForkJoin&) = delete;
  ForkJoin& operator=(const ForkJoin&) = delete;

  // Hardware concurrency, at most 4 threads in all; ZV_RASTER_THREADS sets the total (1: none).
  static ForkJoin& Shared();

  // fn(i) for every i in [0, n), in any order and on any of the threads. A call made while the
  // pool is busy (from another thread, or from inside a part) runs serially on its caller (and
  // stops at the first exception).
  template <class F>
  void Run(int n, F&& fn) {
    using Fn = std::remove_reference_t<F>;
    RunRaw(n, [](void* c, int i) { (*static_cast<Fn*>(c))(i); }, const_cast<void*>(static_cast<const void*>(&fn)));
  }

  unsigned width() const { return unsigned(threads_.size()) + 1; }

 private:
  using Part = void (*)(void*, int);
  void RunRaw(int n, Part part, void* ctx);
  void Helper();
  bool TryJoin(uint32_t& seen);
  void Work();

  // The job's state: generation (high 32 bits), open to helpers (bit 31), helpers in it (the
  // rest). Helpers join only an open job, and a new job is set up only when it is closed and
  // empty, so no helper ever reads a job half set up.
  static constexpr uint64_t kOpen = uint64_t(1) << 31;
  std::atomic<uint64_t> state_{0};
  std::mutex busy_;  // one job at a time
  std::mutex mu_;    // for sleeping helpers
  std::condition_variable cv_;
  std::atomic<int> sleepers_{0};
  bool stop_ = false;
  Part part_ = nullptr;
  void* ctx_ = nullptr;
  int n_ = 0;
  std::atomic<int> next_{0}, done_{0};
  std::mutex errorMu_;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace zv
