#include "engine/audio/low_pass_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zv {

void LowPassFilter::SetCutoff(float hz) {
  if (!std::isfinite(hz)) return;
  hz = std::max(10.0f, std::min(hz, 22000.0f));
  if (hz != cutoff_) {
    cutoff_ = hz;
    dirty_ = true;
  }
}

void LowPassFilter::SetResonanceQ(float q) {
  if (!std::isfinite(q)) return;
  q = std::max(0.1f, std::min(q, 10.0f));
  if (q != q_) {
    q_ = q;
    dirty_ = true;
  }
}

void LowPassFilter::Reset() { st_ = {}; }

void LowPassFilter::Design(int rate) {
  double fc = std::min(double(cutoff_), 0.49 * rate);
  double w = 2.0 * std::numbers::pi * fc / rate;
  double alpha = std::sin(w) / (2.0 * q_);
  double c = std::cos(w);
  double a0 = 1.0 + alpha;
  b0_ = (1.0 - c) * 0.5 / a0;
  b1_ = (1.0 - c) / a0;
  b2_ = b0_;
  a1_ = -2.0 * c / a0;
  a2_ = (1.0 - alpha) / a0;
  designedRate_ = rate;
  dirty_ = false;
}

void LowPassFilter::Process(float* x, size_t frames, int channels, int rate) {
  if (rate <= 0 || channels <= 0) return;
  if (dirty_ || rate != designedRate_) Design(rate);
  const double b0 = b0_, b1 = b1_, b2 = b2_, a1 = a1_, a2 = a2_;
  int nc = std::min(channels, kMaxFilterChannels);
  // Direct form I. Stereo keeps left and right in the two lanes of one vector and steps two
  // frames at a time with the recursion unrolled, so each pair waits on one multiply-add of the
  // previous outputs instead of two in a row:
  //   y[n+1] = u[n+1] - a1 u[n] + (a1^2 - a2) y[n-1] + a1 a2 y[n-2],  u = the feed-forward part.
  if (nc == 2 && channels == 2) {
    typedef double v2 __attribute__((vector_size(16)));
    const double c1 = a1 * a1 - a2, c2 = a1 * a2;
    v2 x1 = {st_[0].x1, st_[1].x1}, x2 = {st_[0].x2, st_[1].x2};
    v2 y1 = {st_[0].y1, st_[1].y1}, y2 = {st_[0].y2, st_[1].y2};
    size_t i = 0;
    for (; i + 1 < frames; i += 2) {
      float* p = x + 2 * i;
      v2 in0 = {p[0], p[1]}, in1 = {p[2], p[3]};
      v2 u0 = b0 * in0 + b1 * x1 + b2 * x2;
      v2 u1 = b0 * in1 + b1 * in0 + b2 * x1;
      v2 out0 = u0 - a1 * y1 - a2 * y2;
      v2 out1 = (u1 - a1 * u0 + c2 * y2) + c1 * y1;
      x2 = in0;
      x1 = in1;
      y2 = out0;
      y1 = out1;
      p[0] = float(out0[0]);
      p[1] = float(out0[1]);
      p[2] = float(out1[0]);
      p[3] = float(out1[1]);
    }
    for (; i < frames; ++i) {
      float* p = x + 2 * i;
      v2 in = {p[0], p[1]};
      v2 out = b0 * in + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
      x2 = x1;
      x1 = in;
      y2 = y1;
      y1 = out;
      p[0] = float(out[0]);
      p[1] = float(out[1]);
    }
    for (int c = 0; c < 2; ++c) st_[c] = {x1[c], x2[c], y1[c], y2[c]};
    FlushTiny();
    return;
  }
  for (int ch = 0; ch < nc; ++ch) {
    State S = st_[ch];
    for (size_t i = 0; i < frames; ++i) {
      double in = x[i * channels + ch];
      double y = b0 * in + b1 * S.x1 + b2 * S.x2 - a2 * S.y2 - a1 * S.y1;
      S = {in, S.x1, y, S.y1};
      x[i * channels + ch] = float(y);
    }
    st_[ch] = S;
  }
  FlushTiny();
}

// A decaying tail would otherwise sink into denormals, which are very slow.
void LowPassFilter::FlushTiny() {
  for (auto& s : st_) {
    if (std::fabs(s.y1) < 1e-25) s.y1 = 0;
    if (std::fabs(s.y2) < 1e-25) s.y2 = 0;
  }
}

}  // namespace zv
