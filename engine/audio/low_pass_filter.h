#pragma once
// Filters in a source's or the mix's effect chain, and the resonant low-pass (a biquad).
#include <array>
#include <cstddef>

namespace zv {

inline constexpr int kMaxFilterChannels = 8;

class AudioFilter {
 public:
  virtual ~AudioFilter() = default;
  // In place over interleaved frames at `rate`.
  virtual void Process(float* interleaved, size_t frames, int channels, int rate) = 0;
  virtual void Reset() {}
  bool enabled() const { return enabled_; }
  void SetEnabled(bool on) {
    if (on && !enabled_) Reset();  // no stale state from before it was switched off
    enabled_ = on;
  }

 private:
  bool enabled_ = true;
};

// Second-order low-pass (bilinear-transform biquad); the cutoff is clamped to
// 10 Hz .. just under Nyquist.
class LowPassFilter : public AudioFilter {
 public:
  explicit LowPassFilter(float cutoffHz = 5000.0f, float q = 1.0f) : cutoff_(cutoffHz), q_(q) {}
  float cutoff() const { return cutoff_; }
  void SetCutoff(float hz);
  float resonanceQ() const { return q_; }
  void SetResonanceQ(float q);

  void Process(float* interleaved, size_t frames, int channels, int rate) override;
  void Reset() override;

 private:
  void Design(int rate);
  void FlushTiny();
  float cutoff_;
  float q_;
  int designedRate_ = 0;
  bool dirty_ = true;
  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  struct State {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::array<State, kMaxFilterChannels> st_{};
};

}  // namespace zv
