#pragma once
// The playing state of one audio source, independent of scene objects: the mixer renders voices,
// the AudioSource component owns one.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/audio/audio_clip.h"
#include "engine/audio/audio_tap.h"
#include "engine/audio/low_pass_filter.h"
#include "engine/audio/mixer_group.h"

namespace zv {

class AudioVoice {
 public:
  // Frames of output kept for GetOutputData and spectrum analysis.
  static constexpr size_t kHistoryFrames = 8192;

  AudioVoice() = default;
  AudioVoice(const AudioVoice&) = delete;
  AudioVoice& operator=(const AudioVoice&) = delete;

  const ClipPtr& clip() const { return clip_; }
  // A new clip stops the voice and rewinds it.
  void SetClip(ClipPtr c);

  // From the current position when stopped (so a time set before Play holds); from the start
  // when already playing.
  void Play();
  void Stop();
  void Pause();
  void UnPause();
  // False while paused.
  bool isPlaying() const { return playing_ && !paused_; }
  bool isPaused() const { return playing_ && paused_; }

  // Position in the clip, in seconds and in frames; setting clamps to the clip.
  double time() const;
  void SetTime(double seconds);
  int64_t timeSamples() const;
  void SetTimeSamples(int64_t frames);
  double position() const { return base_ + double(steps_) * step_; }

  float volume() const { return volume_; }
  void SetVolume(float v);  // clamped to 0..1
  float pitch() const { return pitch_; }
  void SetPitch(float p);  // clamped to -3..3; negative plays backwards
  bool loop = false;
  bool mute = false;
  bool bypassEffects = false;
  bool bypassListenerEffects = false;
  bool bypassReverbZones = false;
  bool ignoreListenerPause = false;

  const MixerGroupPtr& outputGroup() const { return group_; }
  void SetOutputGroup(MixerGroupPtr g) { group_ = std::move(g); }

  // Effects in order; a disabled filter is skipped, bypassEffects skips them all.
  void AddFilter(std::shared_ptr<AudioFilter> f);
  void RemoveFilter(const AudioFilter* f);

  // A tap receives what this voice produces (after volume and effects); with excludeFromMix the
  // voice is not heard while the tap is alive.
  void SetTap(const AudioTapPtr& tap, bool excludeFromMix);
  void ClearTap() { tap_.reset(); }
  AudioTapPtr tap() const { return tap_.lock(); }
  bool excludedFromMix() const { return excludeFromMix_ && !tap_.expired(); }

  // The last `n` samples of output `channel`, oldest first, zero where nothing was produced.
  // The voice's output has the mixer's channel count.
  void GetOutputData(float* out, size_t n, int channel) const;
  int outputChannels() const { return histChannels_; }

  // Renders `frames` into `out` (interleaved, `channels`), advancing the position. Returns false
  // and leaves `out` untouched when the voice produced nothing (stopped, paused, muted or
  // silent); the position advances in every case where the voice plays.
  bool Render(float* out, size_t frames, int channels, int rate, bool listenerPaused);

 private:
  friend class AudioSource;  // reads and writes the authored fields of documents
  void Rebase() {
    base_ = position();
    steps_ = 0;
  }
  void Finish();
  void PushHistory(const float* block, size_t frames, int channels);
  void PushSilence(size_t frames, int channels);
  // Moves the read head over `frames` output frames, writing nothing. Returns the frames advanced
  // before a non-looping clip ended.
  size_t Advance(size_t frames, double step, int64_t len);

  ClipPtr clip_;
  bool playing_ = false;
  bool paused_ = false;
  // position = base_ + steps_ * step_, so long runs stay exact instead of summing the step.
  double base_ = 0;
  int64_t steps_ = 0;
  double step_ = 0;
  float volume_ = 1;
  float pitch_ = 1;
  MixerGroupPtr group_;
  std::vector<std::shared_ptr<AudioFilter>> filters_;
  std::weak_ptr<AudioTap> tap_;
  bool excludeFromMix_ = false;
  std::vector<float> hist_;  // interleaved ring of kHistoryFrames frames
  int histChannels_ = 0;
  size_t histHead_ = 0;     // next write slot
  size_t silentFrames_ = 0;  // trailing silence already in the rings
};

using VoicePtr = std::shared_ptr<AudioVoice>;

}  // namespace zv
