#include "engine/core/parallel.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zv {

namespace {

inline void Pause() {
#if defined(__x86_64__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

unsigned SharedWidth() {
  if (const char* v = std::getenv("ZV_RASTER_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == 0 && n >= 1 && n <= 64) return unsigned(n);
  }
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Helpers poll this long for the next job before they sleep: the draws of one frame come close
// together, and waking a sleeping thread costs more than many of them take.
constexpr int kSpins = 4000;

}  // namespace

ForkJoin::ForkJoin(unsigned helpers) {
  threads_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { Helper(); });
}

ForkJoin::~ForkJoin() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

ForkJoin& ForkJoin::Shared() {
  static ForkJoin pool(SharedWidth() - 1);
  return pool;
}

void ForkJoin::Work() {
  for (int i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < n_;) {
    // A part that throws must not end a helper or leave the caller's frame to parts still
    // running: the first error goes back to the caller once every part is done.
    try {
      part_(ctx_, i);
    } catch (...) {
      std::lock_guard lk(errorMu_);
      if (!error_) error_ = std::current_exception();
    }
    done_.fetch_add(1, std::memory_order_release);
  }
}

bool ForkJoin::TryJoin(uint32_t& seen) {
  uint64_t s = state_.load(std::memory_order_acquire);
  while ((s & kOpen) && uint32_t(s >> 32) != seen) {
    if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) {
      seen = uint32_t(s >> 32);
      return true;
    }
  }
  return false;
}

void ForkJoin::Helper() {
  uint32_t seen = 0;
  for (;;) {
    bool joined = false;
    for (int i = 0; i < kSpins && !joined; ++i) {
      joined = TryJoin(seen);
      if (!joined) Pause();
    }
    if (!joined) {
      std::unique_lock lk(mu_);
      sleepers_.fetch_add(1);
      cv_.wait(lk, [&] { return stop_ || TryJoin(seen); });
      sleepers_.fetch_sub(1);
      if (stop_) return;  // not joined: stop_ is checked first
    }
    Work();
    state_.fetch_sub(1, std::memory_order_release);
  }
}

void ForkJoin::RunRaw(int n, Part part, void* ctx) {
  if (n <= 0) return;
  std::unique_lock busy(busy_, std::defer_lock);
  if (n == 1 || threads_.empty() || !busy.try_lock()) {
    for (int i = 0; i < n; ++i) part(ctx, i);
    return;
  }
  // The last job is closed; wait for helpers still leaving it.
  while ((state_.load(std::memory_order_acquire) & (kOpen - 1)) != 0) Pause();
  part_ = part;
  ctx_ = ctx;
  n_ = n;
  next_.store(0, std::memory_order_relaxed);
  done_.store(0, std::memory_order_relaxed);
  const uint64_t generation = (state_.load(std::memory_order_relaxed) >> 32) + 1;
  state_.store((generation << 32) | kOpen);
  if (sleepers_.load() > 0) {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }
  Work();
  // Parts taken by helpers may still be running.
  for (int spins = 0; done_.load(std::memory_order_acquire) < n; ++spins) {
    if (spins < 100000) Pause();
    else std::this_thread::yield();
  }
  state_.fetch_and(~kOpen, std::memory_order_acq_rel);
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace zv
