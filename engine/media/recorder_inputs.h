#pragma once
// What feeds an MP4 recorder from the scene: a camera rendered at the recording's size, the
// screen, the listener's mix or one source. Inputs live on the main thread; destroying one
// detaches it (the recorder keeps whatever it was given).
#include <functional>
#include <memory>
#include <string>

#include "engine/audio/audio_tap.h"
#include "engine/core/engine.h"
#include "engine/core/ref.h"
#include "engine/media/mp4_recorder.h"
#include "engine/render/render_texture.h"

namespace zv {
class Camera;
class AudioListener;
class AudioSource;
class AudioMixer;
class RenderService;
}  // namespace zv

namespace zv::media {

// Renders `camera` into a render texture of the recorder's size in the frame's recorder phase,
// only for frames the recorder will keep (at most fps a second, on the recorder clock).
class CameraInput {
 public:
  CameraInput(Mp4RecorderPtr recorder, Camera* camera);
  ~CameraInput();
  CameraInput(const CameraInput&) = delete;
  CameraInput& operator=(const CameraInput&) = delete;
  int64_t framesCommitted() const { return committed_; }

 private:
  void Tick();
  Mp4RecorderPtr recorder_;
  Ref<Camera> camera_;
  RenderTexturePtr target_;
  Engine* engine_;
  SystemId system_ = 0;
  int64_t committed_ = 0;
};

// Commits the screen framebuffer (the last rendered frame) in the recorder phase; a screen of
// odd size loses its last column or top row.
class ScreenInput {
 public:
  ScreenInput(Mp4RecorderPtr recorder, RenderService& render);
  ~ScreenInput();
  ScreenInput(const ScreenInput&) = delete;
  ScreenInput& operator=(const ScreenInput&) = delete;

 private:
  Mp4RecorderPtr recorder_;
  RenderService& render_;
  Engine* engine_;
  SystemId system_ = 0;
};

// Audio into the recorder from the listener's mix, one source (optionally kept out of the
// audible mix) or the mixer's final output. Gaps in the delivered blocks become silence, so
// the audio keeps its place against the video.
class AudioInput {
 public:
  static std::unique_ptr<AudioInput> FromListener(Mp4RecorderPtr recorder, AudioListener& listener);
  static std::unique_ptr<AudioInput> FromSource(Mp4RecorderPtr recorder, AudioSource& source,
                                                bool excludeFromMix);
  static std::unique_ptr<AudioInput> FromMixer(Mp4RecorderPtr recorder, AudioMixer& mixer);
  ~AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

 private:
  explicit AudioInput(Mp4RecorderPtr recorder);
  void OnBlock(const AudioBlock& b);
  Mp4RecorderPtr recorder_;
  AudioTapPtr tap_;
  Ref<AudioSource> source_;
  int64_t nextFrame_ = -1;
  bool warned_ = false;
};

// zvhost's --record: the screen and the final mix of a whole session into one file.
class SessionRecorder {
 public:
  // Starts now; the file appears at `outPath` when Stop completes. Null with `error` when the
  // engine has no render service or the settings are invalid.
  static std::unique_ptr<SessionRecorder> Start(Engine& engine, const std::string& outPath,
                                                RecorderOptions options, std::string* error = nullptr);
  ~SessionRecorder();
  // Asynchronous; `done` runs on the main thread.
  void Stop(std::function<void(const RecordResult&)> done);
  // For shutdown: finishes and waits, draining the engine's main queue meanwhile.
  RecordResult StopAndWait(double timeoutSeconds = 60);
  const Mp4RecorderPtr& recorder() const { return recorder_; }

 private:
  SessionRecorder() = default;
  Engine* engine_ = nullptr;
  std::string outPath_;
  Mp4RecorderPtr recorder_;
  std::unique_ptr<ScreenInput> screen_;
  std::unique_ptr<AudioInput> audio_;
};

}  // namespace zv::media
