#pragma once
// Turns engine frame deltas into whole sample frames, carrying the fraction, so N frames of dt
// produce floor(N * dt * rate) samples in total and never drift.
#include <cmath>
#include <cstdint>

namespace zv {

class FrameClock {
 public:
  explicit FrameClock(int rate = 48000) : rate_(rate) {}
  int rate() const { return rate_; }
  void SetRate(int r) {
    rate_ = r;
    carry_ = 0;
  }
  void Reset() { carry_ = 0; }

  // A delta beyond `maxSeconds` is cut to it (a host stall must not allocate minutes of audio).
  int64_t Advance(double dt, double maxSeconds = 10.0) {
    if (!(dt > 0) || rate_ <= 0) return 0;
    if (dt > maxSeconds) dt = maxSeconds;
    double exact = dt * rate_ + carry_;
    // Deltas such as 1/60 are not exact in binary: a hair under an integer counts as it.
    int64_t n = int64_t(std::floor(exact + 1e-6));
    carry_ = exact - double(n);
    if (carry_ < 0) carry_ = 0;
    return n;
  }

 private:
  int rate_;
  double carry_ = 0;
};

}  // namespace zv
