#pragma once
// Spectrum analysis over a window of samples (a source's output data): Hann-windowed real FFT,
// bin magnitudes scaled so a full-scale sine reads about 1, and band levels on a log scale.
#include <cstddef>
#include <memory>
#include <vector>

namespace zv {

class AudioVoice;

class SpectrumAnalyzer {
 public:
  // `fftSize` is rounded up to a power of two in 64 .. 16384.
  explicit SpectrumAnalyzer(size_t fftSize = 1024);
  ~SpectrumAnalyzer();
  SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
  SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

  size_t fftSize() const { return n_; }
  size_t binCount() const { return n_ / 2; }
  // Centre frequency of bin k.
  static double BinFrequency(size_t k, size_t fftSize, int rate) { return double(k) * rate / double(fftSize); }

  // Magnitudes of binCount() bins from the most recent fftSize() of `count` samples (zero-padded
  // in front when fewer).
  void Spectrum(const float* samples, size_t count, float* bins);
  // Edges of `bands` bands spaced logarithmically from minHz to maxHz (bands + 1 values).
  static std::vector<double> BandEdges(int bands, double minHz, double maxHz);
  // The peak bin magnitude within each band; a band narrower than a bin takes the nearest bin.
  std::vector<float> BandLevels(const float* samples, size_t count, int rate, int bands,
                                double minHz = 40.0, double maxHz = 16000.0);
  // The same over a voice's most recent output on `channel`.
  std::vector<float> BandLevels(const AudioVoice& voice, int channel, int rate, int bands,
                                double minHz = 40.0, double maxHz = 16000.0);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  size_t n_;
  std::vector<float> window_, in_, mags_, recent_;
  double scale_ = 1;
};

}  // namespace zv
