#pragma once
// The microphone: named capture devices, and recordings into a looping mono clip whose ring the
// device fills as the engine clock advances. Desktop devices read a WAV file, make a tone, or
// give silence; tests and the host choose them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/audio/audio_clip.h"
#include "engine/audio/frame_clock.h"
#include "engine/audio/wav.h"

namespace zv {

inline constexpr const char* kRecordAudioPermission = "android.permission.RECORD_AUDIO";

// Answers whether a runtime permission is granted. The device layer's permission service plugs
// in here; until one is set every permission is granted.
class PermissionGate {
 public:
  virtual ~PermissionGate() = default;
  virtual bool IsGranted(std::string_view permission) const = 0;
};

// Answers through a function, e.g. the device layer's service:
//   MakePermissionGate([&](std::string_view p) { return permissions.HasUserAuthorized(p); })
class CallbackPermissionGate : public PermissionGate {
 public:
  explicit CallbackPermissionGate(std::function<bool(std::string_view)> fn) : fn_(std::move(fn)) {}
  bool IsGranted(std::string_view permission) const override { return fn_ && fn_(permission); }

 private:
  std::function<bool(std::string_view)> fn_;
};

inline std::shared_ptr<PermissionGate> MakePermissionGate(std::function<bool(std::string_view)> fn) {
  return std::make_shared<CallbackPermissionGate>(std::move(fn));
}

// Produces mono samples at the rate it was started with.
class MicrophoneDevice {
 public:
  virtual ~MicrophoneDevice() = default;
  virtual const std::string& name() const = 0;
  virtual void Begin(int rate) = 0;
  virtual void Read(float* out, size_t frames) = 0;
};

class SilenceMicrophone : public MicrophoneDevice {
 public:
  explicit SilenceMicrophone(std::string name = "Silence") : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  void Begin(int) override {}
  void Read(float* out, size_t frames) override;

 private:
  std::string name_;
};

class ToneMicrophone : public MicrophoneDevice {
 public:
  ToneMicrophone(std::string name, double frequencyHz, float amplitude = 0.5f);
  const std::string& name() const override { return name_; }
  void Begin(int rate) override;
  void Read(float* out, size_t frames) override;

 private:
  std::string name_;
  double freq_;
  float amp_;
  int rate_ = 48000;
  int64_t n_ = 0;
};

// Plays a decoded WAV file (mixed down to mono) resampled to the recording rate; after the end
// it repeats the file when `loopFile`, otherwise gives silence.
class WavFileMicrophone : public MicrophoneDevice {
 public:
  WavFileMicrophone(std::string name, wav::WavData data, bool loopFile = false);
  // Reads and decodes the file now (call at set-up, not in the frame loop). Null with `error`.
  static std::unique_ptr<WavFileMicrophone> Open(std::string name, const std::string& path,
                                                 bool loopFile, std::string* error);
  const std::string& name() const override { return name_; }
  void Begin(int rate) override;
  void Read(float* out, size_t frames) override;

 private:
  std::string name_;
  std::vector<float> mono_;
  int fileRate_;
  bool loopFile_;
  double step_ = 1;
  int64_t n_ = 0;
  double base_ = 0;
};

// "silence", "tone", "tone:<hz>", "tone:<hz>:<amplitude>", "wav:<path>" or "wav-loop:<path>".
// The device is named after the description unless `name` is given. Null with `error` when it
// does not parse or its file does not decode.
std::unique_ptr<MicrophoneDevice> MakeMicrophoneDevice(std::string_view desc, std::string* error,
                                                       std::string name = "");

class Microphone {
 public:
  static constexpr int kMaxSeconds = 3600;

  Microphone();
  ~Microphone();

  // The first device added is the default.
  void AddDevice(std::unique_ptr<MicrophoneDevice> d);
  void ClearDevices();
  std::vector<std::string> devices() const;

  void SetPermissionGate(std::shared_ptr<PermissionGate> gate) { gate_ = std::move(gate); }
  bool permissionGranted() const;

  // Starts recording `device` ("" for the default) into a new mono clip of lengthSec * rate
  // frames. With `loop` the ring wraps; without it recording ends when the clip is full.
  // Null (logged) without the permission, for an unknown device or out-of-range arguments.
  ClipPtr Start(std::string_view device, bool loop, int lengthSec, int rate);
  void End(std::string_view device);
  bool IsRecording(std::string_view device) const;
  // Frames written since the ring last wrapped; 0 when not recording.
  int64_t GetPosition(std::string_view device) const;
  void GetDeviceCaps(std::string_view device, int* minFreq, int* maxFreq) const;

  // Feeds every recording with `dt` seconds of samples.
  void Advance(double dt);

 private:
  struct Device;
  Device* Find(std::string_view name);
  const Device* Find(std::string_view name) const;
  std::vector<std::unique_ptr<Device>> devices_;
  std::shared_ptr<PermissionGate> gate_;
};

}  // namespace zv
