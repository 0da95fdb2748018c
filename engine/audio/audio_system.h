#pragma once
// The engine's audio service: one mixer and one microphone per engine, clocked by the frame.
// Each frame it feeds the microphones and mixes the frame's unscaled delta of audio into the
// output device, after LateUpdate, so the recorder phase sees this frame's samples. Scaled time
// does not stop audio; the listener pause does.
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_clip.h"
#include "engine/audio/audio_mixer.h"
#include "engine/audio/microphone.h"
#include "engine/core/engine.h"

namespace zv {

struct AudioOptions {
  AudioFormat format;          // 48 kHz stereo unless set
  std::string outputWav;       // empty: the null device
  // Microphone descriptions (see MakeMicrophoneDevice); empty: one silent device.
  std::vector<std::string> microphones;
};

class AudioSystem : public EngineService {
 public:
  explicit AudioSystem(Engine& e);
  ~AudioSystem() override;

  AudioMixer& mixer() { return mixer_; }
  Microphone& microphone() { return microphone_; }
  int outputSampleRate() const { return mixer_.sampleRate(); }
  int outputChannels() const { return mixer_.channels(); }

  // Applies the whole set; on an error nothing of it is applied.
  bool Configure(const AudioOptions& o, std::string* error);

  // Starts decoding a WAV file on a worker; the clip reads as Loading until the frame's
  // main-thread queue completes it.
  ClipPtr LoadClip(const std::string& path, std::string name = "",
                   std::function<void(AudioClip&)> done = {});

  // The frame's step (the engine calls it; tests without a frame may too).
  void Step(double unscaledDelta);

 private:
  Engine& engine_;
  AudioMixer mixer_;
  Microphone microphone_;
  SystemId system_ = 0;
};

// "Mono", "Stereo", "Quad", "Mode5point1", "Mode7point1" or "Channels<n>".
std::string SpeakerModeName(int channels);

}  // namespace zv
