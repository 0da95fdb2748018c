#pragma once
// Decodes a source on its own thread into a small bounded queue of RGBA frames that the main
// thread polls. Shared by the video player and the file camera. Audio, when asked for, is kept
// in blocks that the main thread takes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/media/video_decoder.h"

namespace zv::media {

struct StreamFrame {
  std::vector<uint8_t> rgba;  // straight RGBA, bottom row first
  double time = 0;            // seconds from the start of the source
  int64_t index = 0;          // frame number from the start of the source
  int64_t cycle = 0;          // rewinds (loops and seeks) before this frame
  bool end = false;           // marks the end of the source instead of a frame
};

struct StreamAudio {
  std::vector<float> samples;  // interleaved at the decoder options' rate
  int64_t startFrame = 0;      // sample frame from the start of the source
  int64_t cycle = 0;
};

class FrameStream {
 public:
  enum class State { Opening, Ready, Failed };

  struct Options {
    std::string url;
    DecoderOptions decoder;
    size_t queueFrames = 4;
    bool loop = false;  // rewind at the end instead of stopping
    size_t maxAudioFrames = 48000 * 600;  // audio kept waiting for the main thread
  };

  explicit FrameStream(Options options);
  ~FrameStream();  // interrupts the decoder and joins
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  State state() const;
  MediaInfo info() const;          // valid once Ready
  std::string error() const;

  // The oldest queued item, if any; Pop removes it. Recycle hands a frame's buffer back.
  bool Peek(StreamFrame*& out);
  void Pop();
  // Pops the oldest item into `held` (its previous buffer is reused by the decoder).
  bool PopInto(StreamFrame& held);
  // Takes every decoded audio block so far.
  std::vector<StreamAudio> TakeAudio();
  // Back to the start: frames already queued are dropped. Returns the cycle the frames after
  // the rewind carry.
  int64_t Rewind();
  void SetLoop(bool on);

 private:
  void Run();
  Options options_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Opening;
  MediaInfo info_;
  std::string error_;
  std::deque<StreamFrame> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  std::vector<StreamAudio> audio_;
  size_t audioFrames_ = 0;
  int64_t cycle_ = 0;
  bool rewind_ = false;
  bool stop_ = false;
  std::atomic<VideoDecoder*> decoder_{nullptr};
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace zv::media
