#pragma once
// The MP4 recorder: frames and audio are committed on the main thread and encoded on the
// recorder's own thread behind a bounded queue, so the frame loop never waits for the encoder.
// When the encoder falls behind, frames are dropped and counted.
//
// Video frames are stamped by the recorder clock (the engine's unscaled clock) and land on a
// 1/fps grid, at most one per slot, so at most fps a second. Audio is stamped by the count of samples taken since the
// start, so the two tracks cannot drift apart.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/mp4_encoder.h"

namespace zv {
class Engine;
}

namespace zv::media {

// Seconds since the recording started on the engine's unscaled clock: real time when the host
// runs in real time, the virtual clock under tests. Shared by a recorder's inputs.
class RecorderClock {
 public:
  explicit RecorderClock(Engine& engine);
  double Seconds() const;
  void Restart();

 private:
  Engine* engine_;
  double start_ = 0;
};

struct RecorderOptions {
  Mp4Settings settings;
  // Private folder the files go to; empty: "recordings" under the engine's persistent folder
  // (or its temporary folder, or the system's).
  std::string folder;
  std::string prefix = "recording";
  size_t queueFrames = 3;            // frames waiting for the encoder before new ones drop
  double maxQueuedAudioSeconds = 10;  // audio beyond this is replaced by silence
  // Offline rendering (a virtual clock running faster than real time): wait for the encoder
  // instead of dropping, so every frame is kept.
  bool waitWhenBehind = false;
  // The sink the encoder thread writes into; empty means the MP4 encoder.
  std::function<std::unique_ptr<FrameSink>()> makeSink;
};

struct RecordResult {
  RecordStatus status;
  std::string path;  // the finished file; empty on failure
  int64_t frames = 0;
  int64_t droppedFrames = 0;
  int64_t audioSamples = 0;
  bool ok() const { return status.ok(); }
};

class Mp4Recorder {
 public:
  using FinishFn = std::function<void(const RecordResult&)>;

  // Null with `error` when the settings are invalid. File errors (a read-only folder, a full
  // disk) are reported by Finish, as the file is opened on the encoder thread.
  static std::shared_ptr<Mp4Recorder> Create(Engine& engine, RecorderOptions options,
                                             std::string* error = nullptr);
  ~Mp4Recorder();  // an unfinished recording is abandoned and its partial file deleted
  Mp4Recorder(const Mp4Recorder&) = delete;
  Mp4Recorder& operator=(const Mp4Recorder&) = delete;

  const Mp4Settings& settings() const { return options_.settings; }
  bool hasAudio() const { return options_.settings.channels > 0; }
  RecorderClock& clock() { return clock_; }
  // Where the finished file will be.
  const std::string& path() const { return path_; }

  // True when a frame stamped at `clockSeconds` falls in a new 1/fps slot, so inputs render
  // only the frames that will be kept.
  bool WantsFrame(double clockSeconds) const;
  // Copies the frame and queues it; false when the slot was taken, the recorder is finishing,
  // the size is not the recorder's, or the queue is full (the frame is then counted as dropped).
  bool CommitFrame(const uint8_t* rgba, int width, int height, int strideBytes, bool bottomUp,
                   double clockSeconds);
  // Interleaved float samples; mono and stereo are converted to the track's channel count.
  // Thread-safe (taps may deliver from a mixer thread).
  void AddAudio(const float* samples, size_t frames, int channels);
  // Sample frames skipped (not delivered), kept as silence, e.g. while an input is switched.
  void SkipAudio(int64_t frames);

  // Asynchronous finish: `done` runs on the main thread with the file path or the error.
  // Later calls after the first get the same result.
  void Finish(FinishFn done);
  bool finishing() const;
  bool finished() const;

  int64_t committedFrames() const;
  int64_t droppedFrames() const;
  int64_t audioSamplesTaken() const;
  int64_t droppedAudioSamples() const;

 private:
  Mp4Recorder(Engine& engine, RecorderOptions options);
  struct Job {
    enum Kind { Video, Audio, Finish } kind;
    int buffer = -1;
    int64_t index = 0;  // frame slot or start sample
    std::vector<float> audio;
    bool bottomUp = false;
  };
  void Run();
  void Deliver(const RecordResult& r);

  Engine& engine_;
  RecorderOptions options_;
  RecorderClock clock_;
  std::string path_, partPath_;
  size_t frameBytes_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_, spaceCv_;
  std::deque<Job> jobs_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<int> freeBuffers_;
  size_t queuedAudio_ = 0;
  int64_t lastSlot_ = -1;
  int64_t committed_ = 0, dropped_ = 0;
  int64_t audioTaken_ = 0, audioDropped_ = 0;
  bool finishing_ = false, finished_ = false, abandon_ = false;
  bool sizeWarned_ = false;
  RecordResult result_;
  std::vector<FinishFn> waiters_;
  std::thread thread_;
};

using Mp4RecorderPtr = std::shared_ptr<Mp4Recorder>;

}  // namespace zv::media
