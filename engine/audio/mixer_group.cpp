/*
 * Applies a group's automatic gain and then its volume or mute to a block of interleaved samples,
 * in place. The setters bring values into range, so Process uses them unchecked. The envelope and
 * gain persist between calls, which keeps the level continuous across block boundaries.
 */
#include "engine/audio/mixer_group.h"

#include <algorithm>
#include <cmath>

namespace zv {

void MixerGroup::SetVolume(float v) {
  if (!std::isfinite(v)) v = 0;
  volume_ = std::clamp(v, 0.0f, 10.0f);
}

float MixerGroup::volumeDb() const {
  // The floor keeps zero away from the logarithm; 1e-4 is exactly -80 dB.
  return volume_ <= 1e-4f ? -80.0f : 20.0f * std::log10(volume_);
}

void MixerGroup::SetVolumeDb(float db) {
  if (!std::isfinite(db) || db <= -80.0f) {
    volume_ = 0;
    return;
  }
  // 20 dB is a gain of 10, the top of SetVolume's range; -6 dB gives about 0.501.
  SetVolume(std::pow(10.0f, std::min(db, 20.0f) / 20.0f));
}

void MixerGroup::SetNormalize(const NormalizeSettings& n) {
  // A value that is not finite or is too low takes the default instead of the lower bound: a
  // target of 0 becomes 0.9.
  auto pos = [](float v, float lo, float def) { return std::isfinite(v) && v >= lo ? v : def; };
  normalize_.enabled = n.enabled;
  normalize_.targetLevel = std::min(pos(n.targetLevel, 1e-3f, 0.9f), 1.0f);
  normalize_.maxGain = std::min(pos(n.maxGain, 1.0f, 10.0f), 100.0f);
  normalize_.minLevel = pos(n.minLevel, 1e-6f, 0.01f);
  normalize_.attackSeconds = pos(n.attackSeconds, 0.0f, 0.005f);
  normalize_.releaseSeconds = pos(n.releaseSeconds, 0.0f, 1.0f);
  if (!n.enabled) {
    env_ = 0;
    gain_ = 1;
  }
}

void MixerGroup::Process(float* x, size_t frames, int channels, int rate) {
  const size_t n = frames * size_t(channels);
  if (normalize_.enabled && rate > 0) {
    // Peak follower with a fast attack and a slow release; the gain follows target / envelope
    // smoothly so it does not pump on every syllable.
    auto coef = [rate](double s) { return s <= 0 ? 0.0 : std::exp(-1.0 / (s * rate)); };
    const double att = coef(normalize_.attackSeconds), rel = coef(normalize_.releaseSeconds);
    const double smooth = coef(0.05);
    const double target = normalize_.targetLevel, floorLevel = normalize_.minLevel;
    const double maxGain = normalize_.maxGain;
    double env = env_, gain = gain_;
    for (size_t f = 0; f < frames; ++f) {
      float* s = x + f * size_t(channels);
      double peak = 0;
      for (int c = 0; c < channels; ++c) peak = std::max(peak, double(std::fabs(s[c])));
      // Each coefficient is the share of the old distance kept per frame: 0.005 s at 48000 Hz
      // keeps about 0.996.
      env = peak > env ? peak + (env - peak) * att : peak + (env - peak) * rel;
      // With target 0.9 and maximum gain 10, an envelope of 0.1 asks for 9, and 0.05 asks for 18
      // but gets 10.
      double want = std::min(maxGain, target / std::max(env, floorLevel));
      // Never let a sudden loud onset overshoot: cut at once, recover smoothly.
      gain = want < gain ? want : want + (gain - want) * smooth;
      for (int c = 0; c < channels; ++c) s[c] = float(s[c] * gain);
    }
    env_ = env < 1e-20 ? 0 : env;
    gain_ = gain;
  }
  const float g = mute_ ? 0.0f : volume_;
  if (g != 1.0f)
    for (size_t i = 0; i < n; ++i) x[i] *= g;
}

}  // namespace zv
