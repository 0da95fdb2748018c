/*
 * Plays a clip at the output rate by linear interpolation. Render cuts each block into segments in
 * which the read head stays inside the clip, reads them with a routine picked for the channel
 * layout, wraps or ends at the clip's edge, then runs the filters and stores the result in a
 * history ring. When the voice is muted or at zero volume, Advance moves the head by the same
 * segment arithmetic, so playback stays in step. The history feeds GetOutputData.
 */
#include "engine/audio/audio_voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zv {

namespace {

// Frames from `pos` until the read head leaves [0, len) moving by `step`; at least 1.
size_t SegmentLength(double pos, double step, int64_t len, size_t cap) {
  // Forward from 8 in a clip of 10 with step 1.5: ceil(2 / 1.5) = 2 frames, at 8 and 9.5. Backward
  // from 3 with step -1.5: floor(2) + 1 = 3 frames, at 3, 1.5 and 0. The step must not be zero;
  // callers return before that.
  double n = step > 0 ? std::ceil((double(len) - pos) / step) : std::floor(pos / -step) + 1;
  if (!(n >= 1)) return 1;
  // Compared as doubles first, because a tiny step gives a count too large to convert to size_t.
  return n >= double(cap) ? cap : size_t(n);
}

// Mixes channel layouts for one interpolated frame; CC/OC of 0 mean "read at run time".
template <int CC, int OC>
inline void Frame(float* o, const float* a, const float* b, float fr, float gain, int cc, int oc) {
  if constexpr (CC == 1 && OC == 2) {
    float v = gain * (a[0] + (b[0] - a[0]) * fr);
    o[0] = v;
    o[1] = v;
  } else if constexpr (CC == 2 && OC == 2) {
    o[0] = gain * (a[0] + (b[0] - a[0]) * fr);
    o[1] = gain * (a[1] + (b[1] - a[1]) * fr);
  } else if constexpr (CC == 1 && OC == 1) {
    o[0] = gain * (a[0] + (b[0] - a[0]) * fr);
  } else if constexpr (CC == 2 && OC == 1) {
    float l = a[0] + (b[0] - a[0]) * fr, r = a[1] + (b[1] - a[1]) * fr;
    o[0] = gain * 0.5f * (l + r);
  } else if (oc == 1) {
    float s = 0;
    for (int c = 0; c < cc; ++c) s += a[c] + (b[c] - a[c]) * fr;
    o[0] = gain * s / float(cc);
  } else {
    // Mono spreads to every output; otherwise output c takes input c modulo the inputs.
    for (int c = 0; c < oc; ++c) {
      // Stereo into six outputs gives inputs 0 1 0 1 0 1; six channels into stereo keep inputs 0
      // and 1 and drop the rest.
      int k = c % cc;
      o[c] = gain * (a[k] + (b[k] - a[k]) * fr);
    }
  }
}

// Linear-interpolating reader for one segment (the read head stays inside the clip). The start
// comes from the exact double position; inside the segment a 32.32 fixed-point head steps on,
// which is cheaper and drifts by far less than a sample over a block.
template <int CC, int OC>
void ReadSegment(float* out, size_t seg, const float* d, int64_t len, int ccRt, int ocRt,
                 double base, int64_t steps, double step, bool loop, float gain) {
  const int cc = CC ? CC : ccRt;
  const int oc = OC ? OC : ocRt;
  constexpr double kOne = 4294967296.0;
  constexpr float kFrac = 1.0f / 4294967296.0f;
  // The high 32 bits hold the frame index and the low 32 the fraction: position 2.25 reads frame 2
  // with fr = 0.25.
  int64_t acc = int64_t((base + double(steps) * step) * kOne);
  const int64_t inc = int64_t(std::llround(step * kOne));
  size_t j = 0;
  if (inc > 0) {
    // Frames whose next sample is still inside the clip need no wrap check.
    int64_t lastSafe = (int64_t(len - 1) << 32) - 1;
    // With len 10, lastSafe is just under 9, so the next sample is at most frame 9. From 7 with
    // step 1 this yields 2 fast frames, 7 and 8; the loop below handles 9. Reverse playback uses
    // the loop below throughout.
    size_t fast = acc > lastSafe ? 0 : std::min(seg, size_t((lastSafe - acc) / inc) + 1);
    for (; j < fast; ++j) {
      int64_t idx = acc >> 32;
      float fr = float(uint32_t(acc)) * kFrac;
      Frame<CC, OC>(out + j * size_t(oc), d + idx * cc, d + (idx + 1) * cc, fr, gain, cc, oc);
      acc += inc;
    }
  }
  for (; j < seg; ++j) {
    int64_t idx = acc >> 32;
    if (idx >= len) idx = len - 1;  // rounding at the very end of a segment
    if (idx < 0) idx = 0;
    float fr = acc < 0 ? 0.0f : float(uint32_t(acc)) * kFrac;
    int64_t nx = idx + 1;
    // Past the last frame a looping clip blends into frame 0; otherwise the last sample is held.
    if (nx >= len) nx = loop ? 0 : idx;
    Frame<CC, OC>(out + j * size_t(oc), d + idx * cc, d + nx * cc, fr, gain, cc, oc);
    acc += inc;
  }
}

using SegmentFn = void (*)(float*, size_t, const float*, int64_t, int, int, double, int64_t, double,
                           bool, float);

SegmentFn PickReader(int cc, int oc) {
  if (cc == 1 && oc == 2) return ReadSegment<1, 2>;
  if (cc == 2 && oc == 2) return ReadSegment<2, 2>;
  if (cc == 1 && oc == 1) return ReadSegment<1, 1>;
  if (cc == 2 && oc == 1) return ReadSegment<2, 1>;
  return ReadSegment<0, 0>;
}

}  // namespace

void AudioVoice::SetClip(ClipPtr c) {
  Stop();
  clip_ = std::move(c);
}

void AudioVoice::Play() {
  if (!clip_) return;
  // A paused voice still counts as playing_, so Play restarts it from frame 0; UnPause is what
  // resumes it.
  if (playing_) {
    base_ = 0;
    steps_ = 0;
  }
  playing_ = true;
  paused_ = false;
}

void AudioVoice::Stop() {
  playing_ = false;
  paused_ = false;
  base_ = 0;
  steps_ = 0;
}

void AudioVoice::Finish() { Stop(); }

void AudioVoice::Pause() {
  if (playing_) paused_ = true;
}

void AudioVoice::UnPause() { paused_ = false; }

double AudioVoice::time() const {
  int f = clip_ ? clip_->frequency() : 0;
  return f > 0 ? position() / f : 0.0;
}

void AudioVoice::SetTime(double seconds) {
  int f = clip_ ? clip_->frequency() : 0;
  if (f <= 0 || !std::isfinite(seconds)) return;
  double len = double(clip_->samples());
  // The end itself is allowed: the next Render that reaches the position check finishes the voice
  // there, or wraps it to 0 when looping.
  base_ = std::clamp(seconds * f, 0.0, len);
  steps_ = 0;
}

// A product such as 66150 * (an inexact step) may land a hair under the whole frame it means.
int64_t AudioVoice::timeSamples() const { return int64_t(std::floor(position() + 1e-7)); }

void AudioVoice::SetTimeSamples(int64_t frames) {
  if (!clip_) return;
  base_ = double(std::clamp<int64_t>(frames, 0, int64_t(clip_->samples())));
  steps_ = 0;
}

void AudioVoice::SetVolume(float v) { volume_ = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

void AudioVoice::SetPitch(float p) {
  if (!std::isfinite(p)) return;
  Rebase();
  pitch_ = std::clamp(p, -3.0f, 3.0f);
}

void AudioVoice::AddFilter(std::shared_ptr<AudioFilter> f) {
  if (f && std::find(filters_.begin(), filters_.end(), f) == filters_.end())
    filters_.push_back(std::move(f));
}

void AudioVoice::RemoveFilter(const AudioFilter* f) {
  std::erase_if(filters_, [f](const std::shared_ptr<AudioFilter>& p) { return p.get() == f; });
}

void AudioVoice::SetTap(const AudioTapPtr& tap, bool excludeFromMix) {
  tap_ = tap;
  excludeFromMix_ = excludeFromMix;
}

void AudioVoice::GetOutputData(float* out, size_t n, int channel) const {
  if (!out) return;
  if (channel < 0 || channel >= histChannels_ || hist_.empty()) {
    std::fill(out, out + n, 0.0f);
    return;
  }
  const size_t H = kHistoryFrames, C = size_t(histChannels_);
  // Asking for more than the ring holds pads the front: n = 10000 gives 1808 zeros, then 8192
  // samples.
  size_t lead = n > H ? n - H : 0;
  std::fill(out, out + lead, 0.0f);
  size_t take = n - lead;
  // Steps back from the next write slot; adding H first keeps the unsigned value from wrapping.
  // Head 100 and take 512 start at slot 7780.
  size_t at = (histHead_ + H - take) % H;
  const float* ring = hist_.data() + channel;
  for (size_t i = 0; i < take; ++i) {
    out[lead + i] = ring[at * C];
    if (++at == H) at = 0;
  }
}

// The ring is interleaved like the blocks, so a push is at most two copies.
void AudioVoice::PushHistory(const float* block, size_t frames, int channels) {
  const size_t H = kHistoryFrames, C = size_t(channels);
  size_t skip = frames > H ? frames - H : 0;
  size_t n = frames - skip;
  const float* src = block + skip * C;
  // Head 8000 with 1024 new frames copies 192 up to the end of the ring and 832 to its start,
  // leaving the head at 832.
  size_t first = std::min(n, H - histHead_);
  std::memcpy(hist_.data() + histHead_ * C, src, first * C * sizeof(float));
  std::memcpy(hist_.data(), src + first * C, (n - first) * C * sizeof(float));
  histHead_ = (histHead_ + n) % H;
  silentFrames_ = 0;
}

void AudioVoice::PushSilence(size_t frames, int channels) {
  const size_t H = kHistoryFrames, C = size_t(channels);
  // Once a full ring of silence is stored, every slot is zero and the head can stay where it is.
  if (silentFrames_ >= H || hist_.empty()) return;
  size_t n = std::min(frames, H);
  size_t first = std::min(n, H - histHead_);
  std::fill(hist_.data() + histHead_ * C, hist_.data() + (histHead_ + first) * C, 0.0f);
  std::fill(hist_.data(), hist_.data() + (n - first) * C, 0.0f);
  histHead_ = (histHead_ + n) % H;
  silentFrames_ += frames;
}

size_t AudioVoice::Advance(size_t frames, double step, int64_t len) {
  if (step == 0) return frames;
  size_t i = 0;
  while (i < frames) {
    double pos = position();
    if (pos >= double(len) || pos < 0) {
      if (!loop) {
        Finish();
        return i;
      }
      // Keeps the overshoot so the loop does not slip: with len 100, position 100.3 becomes 0.3
      // and -0.5 becomes 99.5. Adding len to a tiny negative value can round up to len itself,
      // hence the last check.
      double w = std::fmod(pos, double(len));
      if (w < 0) w += double(len);
      if (w >= double(len)) w = 0;
      base_ = w;
      steps_ = 0;
      continue;
    }
    size_t seg = SegmentLength(pos, step, len, frames - i);
    steps_ += int64_t(seg);
    i += seg;
  }
  return frames;
}

bool AudioVoice::Render(float* out, size_t frames, int channels, int rate, bool listenerPaused) {
  if (channels != histChannels_) {
    histChannels_ = channels;
    hist_.assign(size_t(channels) * kHistoryFrames, 0.0f);
    histHead_ = 0;
    // The new ring is all zeros, so it already counts as full of silence.
    silentFrames_ = kHistoryFrames;
  }
  if (!playing_ || paused_ || (listenerPaused && !ignoreListenerPause) || frames == 0 || rate <= 0) {
    PushSilence(frames, channels);
    return false;
  }
  const AudioClip* c = clip_.get();
  if (!c || c->destroyed() || (c->samples() == 0 && c->loadState() != AudioLoadState::Loading)) {
    Finish();
    PushSilence(frames, channels);
    return false;
  }
  if (c->samples() == 0) {  // still loading: hold the position until the samples arrive
    PushSilence(frames, channels);
    return false;
  }
  const int64_t len = int64_t(c->samples());
  // A 44100 Hz clip on a 48000 Hz output at pitch 1 moves 0.91875 clip frames per output frame.
  const double step = double(pitch_) * c->frequency() / rate;
  if (step != step_) {
    // Rebase must run while step_ still holds the old value. After 1000 steps of 1, switching to 2
    // without it would jump from frame 1000 to 2000.
    Rebase();
    step_ = step;
  }
  const float gain = mute ? 0.0f : volume_;
  if (gain == 0.0f || step == 0) {
    Advance(frames, step, len);
    PushSilence(frames, channels);
    return false;
  }

  SegmentFn read = PickReader(c->channels(), channels);
  const float* d = c->data();
  size_t i = 0;
  bool ended = false;
  while (i < frames) {
    double pos = position();
    if (pos >= double(len) || pos < 0) {
      if (!loop) {
        ended = true;
        break;
      }
      // Same wrap as in Advance, so muting does not change where a loop lands.
      double w = std::fmod(pos, double(len));
      if (w < 0) w += double(len);
      if (w >= double(len)) w = 0;
      base_ = w;
      steps_ = 0;
      continue;
    }
    size_t seg = SegmentLength(pos, step, len, frames - i);
    read(out + i * size_t(channels), seg, d, len, c->channels(), channels, base_, steps_, step, loop,
         gain);
    steps_ += int64_t(seg);
    i += seg;
  }
  if (ended) {
    // True promises a full block, so the rest is zeroed before the filters and the history read
    // it.
    std::fill(out + i * size_t(channels), out + frames * size_t(channels), 0.0f);
    Finish();
  }
  if (!bypassEffects)
    for (auto& f : filters_)
      if (f->enabled()) f->Process(out, frames, channels, rate);
  // Stored after gain and filters, so output and spectrum queries see both.
  PushHistory(out, frames, channels);
  return true;
}

}  // namespace zv
