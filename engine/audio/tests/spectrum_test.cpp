/*
 * Runs known sine waves through SpectrumAnalyzer and checks where the peak lands and how high it
 * is. One test passes raw sample buffers; another plays a clip through AudioMixer and analyses the
 * voice's recent output, which is silent until Mix runs. Expected bands come from BandEdges, so
 * the tests follow its spacing without repeating the formula.
 */
#include "engine/audio/spectrum_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/audio/audio_mixer.h"
#include "engine/audio/tests/audio_test_util.h"

using namespace zv;

namespace {

// On a tie the first index wins. An empty vector gives 0, so sizes are checked separately.
size_t Loudest(const std::vector<float>& v) {
  return size_t(std::max_element(v.begin(), v.end()) - v.begin());
}

// Bands are half-open: a frequency on a shared edge belongs to the upper band, and the last edge
// is outside.
int BandOf(double hz, const std::vector<double>& edges) {
  for (size_t b = 0; b + 1 < edges.size(); ++b)
    if (hz >= edges[b] && hz < edges[b + 1]) return int(b);
  return -1;
}

TEST(AudioSpectrum, ASinePeaksInItsBandAtItsAmplitude) {
  const int rate = 48000, bands = 10;
  auto edges = SpectrumAnalyzer::BandEdges(bands, 40, 16000);
  ASSERT_EQ(edges.size(), 11u);
  SpectrumAnalyzer fft(2048);
  for (double hz : {100.0, 440.0, 1000.0, 3000.0, 12000.0}) {
    SCOPED_TRACE(hz);
    auto s = test::Sine(hz, rate, 4096, 0.5f);
    auto levels = fft.BandLevels(s.data(), s.size(), rate, bands, 40, 16000);
    ASSERT_EQ(levels.size(), size_t(bands));
    // The five tones lie between 40 and 16000, so BandOf's -1 should not become an index below.
    int want = BandOf(hz, edges);
    EXPECT_EQ(int(Loudest(levels)), want);
    EXPECT_NEAR(levels[want], 0.5f, 0.05f);
    for (int b = 0; b < bands; ++b) {
      // Direct neighbours are exempt because a windowed tone near an edge leaks across it.
      if (std::abs(b - want) > 1) EXPECT_LT(levels[b], 0.02f) << "band " << b;
    }
  }
}

TEST(AudioSpectrum, BinsOfAVoicesOutput) {
  AudioMixer mixer(AudioFormat{48000, 1});
  auto v = std::make_shared<AudioVoice>();
  v->SetClip(test::ClipOf(test::Sine(1500, 48000, 48000, 0.8f), 1, 48000));
  v->Play();
  mixer.AddVoice(v);
  SpectrumAnalyzer fft(1024);
  auto quiet = fft.BandLevels(*v, 0, 48000, 8);
  EXPECT_EQ(*std::max_element(quiet.begin(), quiet.end()), 0.0f);  // nothing played yet
  // 4800 frames more than fill the 1024-sample window, and the 48000-frame clip is still playing.
  mixer.Mix(4800);
  std::vector<float> recent(1024), bins(512);
  v->GetOutputData(recent.data(), recent.size(), 0);
  fft.Spectrum(recent.data(), recent.size(), bins.data());
  EXPECT_EQ(Loudest(bins), 32u);  // 1500 Hz / (48000 / 1024) per bin
  auto levels = fft.BandLevels(*v, 0, 48000, 8);
  auto edges = SpectrumAnalyzer::BandEdges(8, 40, 16000);
  EXPECT_EQ(int(Loudest(levels)), BandOf(1500, edges));
}

TEST(AudioSpectrum, FewerSamplesThanTheWindowAndBadBands) {
  SpectrumAnalyzer fft(100);  // rounded up to 128
  EXPECT_EQ(fft.fftSize(), 128u);
  // 40 samples hold five periods of 8 samples, less than a third of the 128-point window.
  auto s = test::Sine(6000, 48000, 40, 1.0f);
  auto levels = fft.BandLevels(s.data(), s.size(), 48000, 4, 1000, 20000);
  EXPECT_EQ(int(Loudest(levels)), BandOf(6000, SpectrumAnalyzer::BandEdges(4, 1000, 20000)));
  EXPECT_TRUE(fft.BandLevels(s.data(), s.size(), 48000, 0).empty());
  EXPECT_TRUE(SpectrumAnalyzer::BandEdges(4, 500, 100).empty());
}

}  // namespace
