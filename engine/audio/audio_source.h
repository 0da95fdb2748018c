#pragma once
// Scene components of audio: the source, the listener and the low-pass filter.
#include <memory>
#include <vector>

#include "engine/audio/audio_assets.h"
#include "engine/audio/audio_voice.h"
#include "engine/core/object.h"
#include "engine/serial/reflect.h"

namespace zv {

class AudioSystem;
class SpectrumAnalyzer;

// Plays a clip through the mixer. Registered with the mixer while enabled; playOnAwake starts it
// at every enable; disabling or destroying it stops it.
class AudioSource : public Component {
 public:
  AudioSource();
  ~AudioSource() override;

  const ClipPtr& clip() const { return voice_->clip(); }
  void SetClip(ClipPtr c) { voice_->SetClip(std::move(c)); }

  // A disabled source does not play (logged).
  void Play();
  void Stop() { voice_->Stop(); }
  void Pause() { voice_->Pause(); }
  void UnPause() { voice_->UnPause(); }
  bool isPlaying() const { return voice_->isPlaying(); }

  double time() const { return voice_->time(); }
  void SetTime(double s) { voice_->SetTime(s); }
  int64_t timeSamples() const { return voice_->timeSamples(); }
  void SetTimeSamples(int64_t f) { voice_->SetTimeSamples(f); }

  float volume() const { return voice_->volume(); }
  void SetVolume(float v) { voice_->SetVolume(v); }
  float pitch() const { return voice_->pitch(); }
  void SetPitch(float p) { voice_->SetPitch(p); }
  bool loop() const { return voice_->loop; }
  void SetLoop(bool on) { voice_->loop = on; }
  bool mute() const { return voice_->mute; }
  void SetMute(bool on) { voice_->mute = on; }
  bool playOnAwake() const { return playOnAwake_; }
  void SetPlayOnAwake(bool on) { playOnAwake_ = on; }
  bool bypassEffects() const { return voice_->bypassEffects; }
  void SetBypassEffects(bool on) { voice_->bypassEffects = on; }
  bool bypassListenerEffects() const { return voice_->bypassListenerEffects; }
  void SetBypassListenerEffects(bool on) { voice_->bypassListenerEffects = on; }
  bool bypassReverbZones() const { return voice_->bypassReverbZones; }
  void SetBypassReverbZones(bool on) { voice_->bypassReverbZones = on; }
  bool ignoreListenerPause() const { return voice_->ignoreListenerPause; }
  void SetIgnoreListenerPause(bool on) { voice_->ignoreListenerPause = on; }
  const MixerGroupPtr& outputAudioMixerGroup() const { return voice_->outputGroup(); }
  void SetOutputAudioMixerGroup(MixerGroupPtr g) { voice_->SetOutputGroup(std::move(g)); }

  // The last `n` samples this source produced on `channel`, oldest first.
  void GetOutputData(float* out, size_t n, int channel) const { voice_->GetOutputData(out, n, channel); }
  std::vector<float> GetOutputData(size_t n, int channel) const;
  // `n` bins (a power of two, 64 .. 4096) from 0 Hz to half the output rate, over the last 2n
  // output samples.
  std::vector<float> GetSpectrumData(size_t n, int channel) const;

  // The recorder's source input: `tap` gets this source's output; with excludeFromMix it is not
  // heard while the tap lives.
  void SetTap(const AudioTapPtr& tap, bool excludeFromMix) { voice_->SetTap(tap, excludeFromMix); }
  void ClearTap() { voice_->ClearTap(); }

  AudioVoice& voice() { return *voice_; }
  const AudioVoice& voice() const { return *voice_; }

  // The authored fields of documents; values out of range are brought in when the source wakes.
  template <class V>
  void ZvFields(V& v) {
    AudioVoice& s = *voice_;
    v("clip", s.clip_);
    v("outputAudioMixerGroup", s.group_);
    v("mute", s.mute);
    v("bypassEffects", s.bypassEffects);
    v("bypassListenerEffects", s.bypassListenerEffects);
    v("bypassReverbZones", s.bypassReverbZones);
    v("playOnAwake", playOnAwake_);
    v("loop", s.loop);
    v("volume", s.volume_);
    v("pitch", s.pitch_);
    v("ignoreListenerPause", s.ignoreListenerPause);
  }
  template <class V>
  void ZvFields(V& v) const {
    const_cast<AudioSource*>(this)->ZvFields(v);
  }

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  AudioSystem* System() const;
  VoicePtr voice_;
  bool playOnAwake_ = true;
  mutable std::shared_ptr<SpectrumAnalyzer> fft_;  // kept: meters ask every frame
};

// The ear of the scene. Pause and volume are global and apply to all audio; the
// tap gets the final mix while this listener is enabled.
class AudioListener : public Component {
 public:
  static bool pause();
  static void SetPause(bool p);
  static float volume();
  static void SetVolume(float v);

  // Dropping the returned pointer detaches the tap.
  void AddTap(const AudioTapPtr& tap);

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  std::vector<std::weak_ptr<AudioTap>> taps_;
  AudioTapPtr relay_;
};

// A low-pass on the audio source of its object (or, on a listener's object, on the whole mix).
class AudioLowPassFilter : public Component {
 public:
  AudioLowPassFilter();
  float cutoffFrequency() const { return filter_->cutoff(); }
  void SetCutoffFrequency(float hz);
  float lowpassResonanceQ() const { return filter_->resonanceQ(); }
  void SetLowpassResonanceQ(float q);
  const std::shared_ptr<LowPassFilter>& filter() const { return filter_; }

  // Authored fields; applied to the filter when the component wakes.
  template <class V>
  void ZvFields(V& v) {
    v("cutoffFrequency", cutoffFrequency_);
    v("lowpassResonanceQ", lowpassResonanceQ_);
  }
  template <class V>
  void ZvFields(V& v) const {
    v("cutoffFrequency", cutoffFrequency_);
    v("lowpassResonanceQ", lowpassResonanceQ_);
  }

 protected:
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  float cutoffFrequency_ = 5000;
  float lowpassResonanceQ_ = 1;
  std::shared_ptr<LowPassFilter> filter_;
  bool onMix_ = false;
};

}  // namespace zv
