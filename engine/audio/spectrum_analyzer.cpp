/*
 * Turns the newest samples into windowed FFT magnitudes, then reduces those to one peak per
 * logarithmic frequency band. The constructor prepares the window, its scale and the buffers once,
 * and later calls reuse them. Because those buffers are shared, one instance must not run two
 * analyses at the same time.
 */
#include "engine/audio/spectrum_analyzer.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/audio/audio_voice.h"

namespace zv {

struct SpectrumAnalyzer::Impl {
  kiss_fftr_cfg cfg = nullptr;
  std::vector<kiss_fft_cpx> out;
  ~Impl() {
    if (cfg) kiss_fftr_free(cfg);
  }
};

SpectrumAnalyzer::SpectrumAnalyzer(size_t fftSize) : impl_(std::make_unique<Impl>()) {
  size_t n = 64;
  while (n < fftSize && n < 16384) n <<= 1;
  n_ = n;
  impl_->cfg = kiss_fftr_alloc(int(n), 0, nullptr, nullptr);
  // A real FFT of n samples yields n/2 + 1 bins; Spectrum leaves out the last one, at Nyquist.
  impl_->out.resize(n / 2 + 1);
  window_.resize(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    window_[i] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n)));
    sum += window_[i];
  }
  // A sine of amplitude A puts A/2 * sum(window) into its bin.
  scale_ = 2.0 / sum;
  in_.resize(n);
  mags_.resize(n / 2);
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::Spectrum(const float* samples, size_t count, float* bins) {
  size_t take = std::min(count, n_);
  size_t lead = n_ - take;
  std::fill(in_.begin(), in_.begin() + lead, 0.0f);
  const float* src = samples + (count - take);
  // Short input is aligned to the end of the window: 300 samples in a 1024 window follow 724
  // zeros.
  for (size_t i = 0; i < take; ++i) in_[lead + i] = src[i] * window_[lead + i];
  kiss_fftr(impl_->cfg, in_.data(), impl_->out.data());
  for (size_t k = 0; k < n_ / 2; ++k) {
    double re = impl_->out[k].r, im = impl_->out[k].i;
    bins[k] = float(std::sqrt(re * re + im * im) * scale_);
  }
}

std::vector<double> SpectrumAnalyzer::BandEdges(int bands, double minHz, double maxHz) {
  std::vector<double> e;
  if (bands < 1 || !(minHz > 0) || !(maxHz > minHz)) return e;
  double ratio = std::log(maxHz / minHz);
  // Equal ratios between edges: three bands from 40 to 2560 Hz give 40, 160, 640 and 2560.
  for (int b = 0; b <= bands; ++b) e.push_back(minHz * std::exp(ratio * b / bands));
  return e;
}

std::vector<float> SpectrumAnalyzer::BandLevels(const float* samples, size_t count, int rate,
                                                int bands, double minHz, double maxHz) {
  // Capping at Nyquist also means that a rate of zero, or a minHz at or above Nyquist, gives no
  // edges and so an empty result.
  std::vector<double> edges = BandEdges(bands, minHz, std::min(maxHz, 0.5 * rate));
  std::vector<float> levels(edges.empty() ? 0 : size_t(bands), 0.0f);
  if (edges.empty() || rate <= 0) return levels;
  Spectrum(samples, count, mags_.data());
  const double binHz = double(rate) / double(n_);
  const size_t last = n_ / 2 - 1;
  for (int b = 0; b < bands; ++b) {
    // Rounding both edges up puts a bin on a shared edge in the upper band only. With 46.875 Hz
    // bins, a band of 50 to 60 Hz gets lo = hi = 2, so it holds no bin and falls back to bin 1,
    // the nearest to 55 Hz.
    size_t lo = size_t(std::ceil(edges[b] / binHz));
    size_t hi = size_t(std::ceil(edges[b + 1] / binHz));  // exclusive
    if (hi > last + 1) hi = last + 1;
    if (lo >= hi) {
      size_t k = std::min(last, size_t(std::lround(0.5 * (edges[b] + edges[b + 1]) / binHz)));
      levels[b] = mags_[k];
      continue;
    }
    float peak = 0;
    for (size_t k = lo; k < hi; ++k) peak = std::max(peak, mags_[k]);
    levels[b] = peak;
  }
  return levels;
}

std::vector<float> SpectrumAnalyzer::BandLevels(const AudioVoice& voice, int channel, int rate,
                                                int bands, double minHz, double maxHz) {
  recent_.resize(n_);
  voice.GetOutputData(recent_.data(), n_, channel);
  return BandLevels(recent_.data(), n_, rate, bands, minHz, maxHz);
}

}  // namespace zv
