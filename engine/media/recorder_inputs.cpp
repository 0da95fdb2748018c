/*
 * Feeds an Mp4Recorder from the engine's rendering and audio. The video inputs run a system in the
 * recorder phase that reads the recorder clock, asks WantsFrame and commits pixels under that same
 * time. Audio is pushed instead: a tap calls OnBlock, which passes samples on or reports a gap as
 * skipped frames. SessionRecorder joins a screen input and a mixer input on one recorder, and its
 * finish callback moves the result to the requested path, so the engine's main queue has to be
 * drained for a session to complete.
 */
#include "engine/media/recorder_inputs.h"

#include <chrono>
#include <thread>

#include "engine/audio/audio_mixer.h"
#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "engine/render/render_system.h"

namespace zv::media {

// ---------------------------------------------------------------- camera

CameraInput::CameraInput(Mp4RecorderPtr recorder, Camera* camera)
    : recorder_(std::move(recorder)), camera_(camera), engine_(&Engine::Get()) {
  const auto& s = recorder_->settings();
  target_ = RenderTexture::Create(s.width, s.height, 24);
  if (target_) target_->SetName("RecorderCameraInput");
  // The system captures this, so the destructor has to remove it before the members go away.
  system_ = engine_->AddSystem(Phase::Recorder, [this] { Tick(); });
}

CameraInput::~CameraInput() { engine_->RemoveSystem(system_); }

// Does nothing without a camera or target. The clock is read once, so the slot tested by
// WantsFrame is the one CommitFrame computes again after the render.
void CameraInput::Tick() {
  Camera* cam = camera_.get();
  if (!cam || !target_ || !recorder_) return;
  double t = recorder_->clock().Seconds();
  if (!recorder_->WantsFrame(t)) return;
  // The camera draws into our frame for this one render and keeps its own target otherwise.
  RenderTexturePtr previous = cam->targetTexture;
  cam->targetTexture = target_;
  Engine::Guard(cam, "Render", [&] { cam->Render(); });
  // Put back before the commit, so the camera has its own target again whether or not the recorder
  // accepts the frame.
  cam->targetTexture = previous;
  const RasterTarget& rt = target_->target();
  if (recorder_->CommitFrame(reinterpret_cast<const uint8_t*>(rt.data()), rt.width(), rt.height(), rt.width() * 4,
                             true, t))
    ++committed_;
}

// ---------------------------------------------------------------- screen

ScreenInput::ScreenInput(Mp4RecorderPtr recorder, RenderService& render)
    : recorder_(std::move(recorder)), render_(render), engine_(&Engine::Get()) {
  system_ = engine_->AddSystem(Phase::Recorder, [this] {
    double t = recorder_->clock().Seconds();
    if (!recorder_->WantsFrame(t)) return;
    const RasterTarget& screen = render_.screen();
    const auto& s = recorder_->settings();
    // A screen smaller than the recording has too few pixels to read, so the frame is skipped.
    if (screen.width() < s.width || screen.height() < s.height) return;
    // The stride is that of the full screen while the size is the recording's: a 1281 pixel wide
    // screen gives 1280 pixels from rows of 5124 bytes.
    recorder_->CommitFrame(reinterpret_cast<const uint8_t*>(screen.data()), s.width, s.height, screen.width() * 4,
                           true, t);
  });
}

ScreenInput::~ScreenInput() { engine_->RemoveSystem(system_); }

// ---------------------------------------------------------------- audio

AudioInput::AudioInput(Mp4RecorderPtr recorder) : recorder_(std::move(recorder)) {
  tap_ = MakeAudioTap([this](const AudioBlock& b) { OnBlock(b); });
}

// source_ is set only by FromSource, the one case where the tap has to be cleared by hand.
AudioInput::~AudioInput() {
  if (auto* s = source_.get()) s->ClearTap();
  tap_.reset();  // the mixer and listeners hold it weakly
}

std::unique_ptr<AudioInput> AudioInput::FromListener(Mp4RecorderPtr recorder, AudioListener& listener) {
  std::unique_ptr<AudioInput> in(new AudioInput(std::move(recorder)));
  listener.AddTap(in->tap_);
  return in;
}

std::unique_ptr<AudioInput> AudioInput::FromSource(Mp4RecorderPtr recorder, AudioSource& source, bool excludeFromMix) {
  std::unique_ptr<AudioInput> in(new AudioInput(std::move(recorder)));
  source.SetTap(in->tap_, excludeFromMix);
  in->source_ = &source;
  return in;
}

std::unique_ptr<AudioInput> AudioInput::FromMixer(Mp4RecorderPtr recorder, AudioMixer& mixer) {
  std::unique_ptr<AudioInput> in(new AudioInput(std::move(recorder)));
  mixer.AddMixTap(in->tap_);
  return in;
}

// Keeps the recorder's sample count in step with the blocks' own numbering. Each usable block adds
// either its samples or an equal stretch of time.
void AudioInput::OnBlock(const AudioBlock& b) {
  if (!recorder_ || !b.samples || b.frames == 0) return;
  int rate = recorder_->settings().sampleRate;
  if (b.rate != rate) {
    if (!warned_) {
      warned_ = true;
      Log::Warning("Recorder audio input: blocks at " + std::to_string(b.rate) + " Hz, recording at " +
                   std::to_string(rate) + " Hz; kept as silence");
    }
    // Converts the length to the recording's rate: 441 frames at 44100 Hz become 480 at 48000 Hz.
    // The max guards against division by a zero rate.
    recorder_->SkipAudio(int64_t(double(b.frames) * rate / std::max(1, b.rate)));
    return;
  }
  // Blocks that did not come (a listener disabled for a while) are silence in the file.
  if (nextFrame_ >= 0 && b.startFrame > nextFrame_) recorder_->SkipAudio(b.startFrame - nextFrame_);
  nextFrame_ = b.startFrame + int64_t(b.frames);
  recorder_->AddAudio(b.samples, b.frames, b.channels);
}

// ---------------------------------------------------------------- session

std::unique_ptr<SessionRecorder> SessionRecorder::Start(Engine& engine, const std::string& outPath,
                                                        RecorderOptions options, std::string* error) {
  auto* render = engine.FindService<RenderService>();
  if (!render) {
    if (error) *error = "no render service to record";
    return nullptr;
  }
  if (outPath.empty()) {
    if (error) *error = "no output path";
    return nullptr;
  }
  // The screen size, even, and the output's audio format.
  options.settings.width = engine.config().screenWidth & ~1;
  options.settings.height = engine.config().screenHeight & ~1;
  auto* audio = engine.FindService<AudioSystem>();
  if (audio) {
    options.settings.sampleRate = audio->outputSampleRate();
    options.settings.channels = std::min(2, audio->outputChannels());
  } else {
    // Zero channels makes the recorder ignore audio, which matches the missing audio input below.
    options.settings.sampleRate = options.settings.channels = 0;
  }
  // Beside the target, so the finished file is renamed into place.
  std::string parent = files::Parent(outPath);
  // A bare file name has no parent. The folder must not stay empty, as Create would then choose
  // its default recordings folder.
  options.folder = parent.empty() ? "." : parent;
  options.prefix = "zvrecord";
  auto rec = Mp4Recorder::Create(engine, std::move(options), error);
  if (!rec) return nullptr;
  std::unique_ptr<SessionRecorder> s(new SessionRecorder());
  s->engine_ = &engine;
  s->outPath_ = outPath;
  s->recorder_ = rec;
  s->screen_ = std::make_unique<ScreenInput>(rec, *render);
  if (audio) s->audio_ = AudioInput::FromMixer(rec, audio->mixer());
  Log::Info("Recording the session to " + outPath);
  return s;
}

SessionRecorder::~SessionRecorder() = default;

// Both inputs are detached first, so they add nothing once the finish is queued. The callback
// holds copies of the path and of done, and so does not need the session to exist when it runs.
void SessionRecorder::Stop(std::function<void(const RecordResult&)> done) {
  screen_.reset();
  audio_.reset();
  std::string out = outPath_;
  recorder_->Finish([done, out](const RecordResult& r) {
    RecordResult res = r;
    if (res.ok()) {
      if (files::Move(res.path, out)) {
        res.path = out;
      } else {
        res.status = RecordStatus::Fail(RecordError::WriteError, "could not move the recording to " + out);
        // The finished file is removed when it cannot be moved, and the result then carries an
        // error and an empty path, as other failures do.
        files::Delete(res.path);
        res.path.clear();
      }
    }
    if (done) done(res);
  });
}

// The finish callback arrives through the main queue, so this loop must drain it itself; sleeping
// alone would run into the timeout. Call it on the main thread.
RecordResult SessionRecorder::StopAndWait(double timeoutSeconds) {
  struct Wait {
    RecordResult result;
    bool finished = false;
  };
  auto w = std::make_shared<Wait>();  // outlives this call if the finish comes too late
  Stop([w](const RecordResult& r) {
    w->result = r;
    w->finished = true;
  });
  // Measured in real time, not engine time, as no frames run here: 0.5 s becomes 500 ms.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(timeoutSeconds * 1000));
  while (!w->finished && std::chrono::steady_clock::now() < until) {
    engine_->mainQueue().Drain();
    if (!w->finished) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Giving up does not cancel the finish, which goes on in the recorder's thread while the
  // recorder exists.
  if (!w->finished)
    return RecordResult{RecordStatus::Fail(RecordError::EncoderFailure, "the recorder did not finish in time"), {}, 0, 0, 0};
  return w->result;
}

}  // namespace zv::media
