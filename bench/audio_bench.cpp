// Mixing cost: 64 looping voices, each resampled at its own pitch and run through a low-pass,
// mixed at 48 kHz stereo. One iteration mixes one second of audio; the target is under 20 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "engine/audio/audio_mixer.h"

using namespace zv;

namespace {

ClipPtr MakeClip(int channels, int rate, double hz) {
  auto clip = AudioClip::Create("tone", size_t(rate) * 2, channels, rate);
  float* d = clip->mutableData();
  for (size_t f = 0; f < clip->samples(); ++f)
    for (int c = 0; c < channels; ++c)
      d[f * channels + c] = 0.2f * float(std::sin(2 * std::numbers::pi * hz * (c + 1) * double(f) / rate));
  return clip;
}

struct Scene {
  AudioMixer mixer;
  std::vector<VoicePtr> voices;
  std::vector<std::shared_ptr<LowPassFilter>> filters;

  Scene(int voiceCount, bool lowPass, int outChannels) : mixer(AudioFormat{48000, outChannels}) {
    ClipPtr stereo = MakeClip(2, 44100, 220);
    ClipPtr mono = MakeClip(1, 22050, 330);
    for (int i = 0; i < voiceCount; ++i) {
      auto v = std::make_shared<AudioVoice>();
      v->SetClip(i % 2 ? mono : stereo);
      v->loop = true;
      v->SetPitch(0.75f + 0.01f * float(i));
      v->SetVolume(0.5f);
      if (lowPass) {
        auto f = std::make_shared<LowPassFilter>(500.0f + 60.0f * float(i));
        v->AddFilter(f);
        filters.push_back(f);
      }
      v->Play();
      mixer.AddVoice(v);
      voices.push_back(v);
    }
  }
};

// One second in the engine's way: 60 frames of 1/60 s. Time per iteration = ms per audio second.
void BM_MixOneSecond(benchmark::State& state) {
  Scene s(int(state.range(0)), state.range(1) != 0, 2);
  for (auto _ : state) {
    for (int f = 0; f < 60; ++f) s.mixer.Advance(1.0 / 60.0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MixOneSecond)
    ->ArgNames({"voices", "lowpass"})
    ->Args({64, 1})
    ->Args({64, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
