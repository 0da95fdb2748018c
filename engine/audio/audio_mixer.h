#pragma once
// The mixer: renders every voice at the output rate in float, sums them through the group tree
// into the master, applies the listener's volume and effects, feeds the taps and the output
// device. Clocked from outside (the engine frame), so what it produces is deterministic.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/audio_device.h"
#include "engine/audio/audio_tap.h"
#include "engine/audio/audio_voice.h"
#include "engine/audio/frame_clock.h"
#include "engine/audio/low_pass_filter.h"
#include "engine/audio/mixer_group.h"

namespace zv {

struct AudioFormat {
  int sampleRate = 48000;
  int channels = 2;
};

class AudioMixer {
 public:
  static constexpr size_t kBlockFrames = 1024;

  explicit AudioMixer(AudioFormat format = {});
  ~AudioMixer();
  AudioMixer(const AudioMixer&) = delete;
  AudioMixer& operator=(const AudioMixer&) = delete;

  int sampleRate() const { return format_.sampleRate; }
  int channels() const { return format_.channels; }
  const AudioFormat& format() const { return format_; }
  // 8 kHz .. 192 kHz, 1 .. 8 channels. The device is told nothing: set a matching one.
  bool SetFormat(AudioFormat f, std::string* error = nullptr);

  // --- voices (the mixer holds them while they are registered)
  void AddVoice(VoicePtr v);
  void RemoveVoice(const AudioVoice* v);
  size_t voiceCount() const;

  // --- groups
  const MixerGroupPtr& master() const { return master_; }
  // Null (logged) when the name is empty or taken. A null parent means the master.
  MixerGroupPtr AddGroup(std::string name, MixerGroup* parent = nullptr);
  MixerGroupPtr FindGroup(std::string_view name) const;
  // Its children move to its parent; sources still routed to it play through the master.
  bool RemoveGroup(std::string_view name);
  // Creates or updates groups from data, in order (a parent must come before its children).
  // On an error nothing is changed.
  bool Configure(const std::vector<MixerGroupDesc>& groups, std::string* error);
  std::vector<MixerGroupPtr> groups() const { return groups_; }

  // --- the listener
  // While paused no voice advances (except those that ignore the listener pause).
  bool paused() const { return paused_; }
  void SetPaused(bool p) { paused_ = p; }
  float listenerVolume() const { return listenerVolume_; }
  void SetListenerVolume(float v);
  void AddMixFilter(std::shared_ptr<AudioFilter> f);
  void RemoveMixFilter(const AudioFilter* f);
  // Receives the final mix (what the listener hears) block by block.
  void AddMixTap(const AudioTapPtr& tap);

  // --- output
  void SetDevice(std::unique_ptr<AudioOutputDevice> d);  // closes the previous one
  AudioOutputDevice& device() { return *device_; }
  // Mixes the frames due for `dt` seconds of the mix clock; returns how many.
  int64_t Advance(double dt);
  void Mix(size_t frames);
  int64_t framesMixed() const { return framesMixed_; }
  double mixTime() const { return double(framesMixed_) / format_.sampleRate; }

 private:
  void MixBlock(size_t frames);
  void SortGroups();
  float* Bus(MixerGroup* g, size_t samples);

  AudioFormat format_;
  FrameClock clock_;
  int64_t framesMixed_ = 0;
  std::vector<VoicePtr> voices_;
  bool voicesDirty_ = false;
  bool mixing_ = false;
  MixerGroupPtr master_;
  std::vector<MixerGroupPtr> groups_;  // without the master, in creation order
  std::vector<MixerGroup*> order_;     // deepest first
  bool orderDirty_ = true;
  bool paused_ = false;
  float listenerVolume_ = 1;
  std::vector<std::shared_ptr<AudioFilter>> mixFilters_;
  std::vector<std::weak_ptr<AudioTap>> mixTaps_;
  std::unique_ptr<AudioOutputDevice> device_;
  std::vector<float> scratch_, silence_;
};

}  // namespace zv
