#pragma once
// Mixer groups: a tree of buses under the master. Each group sums its sources and child groups,
// runs its level-normalising stage, applies its volume and mute, and feeds its parent.
#include <memory>
#include <string>
#include <vector>

#include "engine/serial/reflect.h"

namespace zv {

// Automatic gain towards a target peak level, for quiet recordings played back loud enough.
struct NormalizeSettings {
  bool enabled = false;
  float targetLevel = 0.9f;    // peak the stage aims for, linear
  float maxGain = 10.0f;       // +20 dB at most
  float minLevel = 0.01f;      // quieter than this is not boosted further (noise, silence)
  float attackSeconds = 0.005f;
  float releaseSeconds = 1.0f;
  ZV_FIELDS(enabled, targetLevel, maxGain, minLevel, attackSeconds, releaseSeconds)
};

// A group as data: what a mixer document lists.
struct MixerGroupDesc {
  std::string name;
  std::string parent;  // empty: the master
  float volumeDb = 0;
  bool mute = false;
  NormalizeSettings normalize;
  ZV_FIELDS(name, parent, volumeDb, mute, normalize)
};

class MixerGroup {
 public:
  explicit MixerGroup(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  MixerGroup* parent() const { return parent_; }

  // Linear gain, 0 .. 10.
  float volume() const { return volume_; }
  void SetVolume(float v);
  // Decibels; -80 dB and below is silence.
  float volumeDb() const;
  void SetVolumeDb(float db);
  bool mute() const { return mute_; }
  void SetMute(bool m) { mute_ = m; }
  const NormalizeSettings& normalize() const { return normalize_; }
  void SetNormalize(const NormalizeSettings& n);
  // Current gain of the normalising stage (1 when off).
  float normalizeGain() const { return normalize_.enabled ? float(gain_) : 1.0f; }
  // False once the group has been removed from its mixer; sources routed to it go to the master.
  bool attached() const { return attached_; }

  // In place over interleaved frames.
  void Process(float* interleaved, size_t frames, int channels, int rate);

 private:
  friend class AudioMixer;
  std::string name_;
  MixerGroup* parent_ = nullptr;
  float volume_ = 1.0f;
  bool mute_ = false;
  bool attached_ = true;
  NormalizeSettings normalize_;
  double env_ = 0;
  double gain_ = 1;
  int depth_ = 0;
  std::vector<float> bus_;
  bool busUsed_ = false;
};

using MixerGroupPtr = std::shared_ptr<MixerGroup>;

}  // namespace zv
