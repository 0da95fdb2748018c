#pragma once
// Audio clips: interleaved float samples with a channel count and a rate, and a load state for
// clips decoded from files on a worker.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv {

class MainQueue;
class WorkerPool;

enum class AudioLoadState { Unloaded, Loading, Loaded, Failed };

// Bounds every clip and decoder respects before allocating.
inline constexpr int kMaxAudioChannels = 16;
inline constexpr int kMinAudioRate = 1000;
inline constexpr int kMaxAudioRate = 384000;
inline constexpr size_t kMaxAudioSamples = size_t(1) << 28;  // 1 GiB of floats

class AudioClip : public std::enable_shared_from_this<AudioClip> {
 public:
  // Null (with a logged error) when the channel count, rate or size is out of bounds.
  static std::shared_ptr<AudioClip> Create(std::string name, size_t lengthFrames, int channels,
                                           int frequency);
  // A clip that is filled later by LoadWavAsync; it reads as empty until then.
  static std::shared_ptr<AudioClip> CreateUnloaded(std::string name);

  const std::string& name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }
  // Length in frames (samples per channel), and in seconds.
  size_t samples() const { return frames_; }
  double length() const { return frequency_ > 0 ? double(frames_) / frequency_ : 0.0; }
  AudioLoadState loadState() const { return state_; }
  const std::string& loadError() const { return error_; }
  bool destroyed() const { return destroyed_; }

  // Copies `count` interleaved samples starting at frame `offsetFrames`, wrapping around the
  // end of the clip. False when the clip is empty, destroyed, or the offset is out of range.
  bool GetData(float* out, size_t count, size_t offsetFrames) const;
  bool SetData(const float* in, size_t count, size_t offsetFrames);

  // Direct access for the mixer and the microphone ring.
  const float* data() const { return data_.data(); }
  float* mutableData() { return data_.data(); }
  size_t sampleCount() const { return data_.size(); }

  // Replaces the content (the load completion and decoders use this).
  bool Assign(std::vector<float> interleaved, int channels, int frequency);

  // Decodes a WAV file on a worker; the completion runs on the main thread through `queue`,
  // sets the state to Loaded or Failed and then calls `done` (which may be empty).
  void LoadWavAsync(std::string path, WorkerPool& workers, MainQueue& queue,
                    std::function<void(AudioClip&)> done = {});

  // Frees the samples; sources holding the clip stop at their next mix.
  void Destroy();

  // The asset id when the clip came from the asset database (documents write it back).
  std::string assetId;

 private:
  explicit AudioClip(std::string name) : name_(std::move(name)) {}
  std::string name_;
  std::vector<float> data_;
  size_t frames_ = 0;
  int channels_ = 0;
  int frequency_ = 0;
  AudioLoadState state_ = AudioLoadState::Unloaded;
  std::string error_;
  bool destroyed_ = false;
  uint64_t loadGeneration_ = 0;
};

using ClipPtr = std::shared_ptr<AudioClip>;

}  // namespace zv
