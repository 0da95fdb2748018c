#pragma once
// Synchronous MP4 writer: H.264 video (libx264, yuv420p, no B-frames) and AAC-LC audio in an
// MP4 with its index at the front. Not thread-safe; the recorder drives it from its encoder
// thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zv::media {

struct Mp4Settings {
  int width = 1080;             // even
  int height = 1920;            // even
  int fps = 30;
  int sampleRate = 0;           // 0 with channels 0: no audio track
  int channels = 0;
  int64_t bitrate = 5909760;    // video bits per second
  int keyFrameIntervalSeconds = 3;
  // x264 speed preset: at the recorder's bitrates superfast looks as good as slower presets
  // and leaves the frame's CPU time to rendering.
  std::string preset = "superfast";
  int threads = 0;              // encoder threads, 0: DefaultEncoderThreads
};

enum class RecordError { None, InvalidSettings, NoSpace, WriteError, EncoderFailure, NoFrames, Cancelled };
const char* RecordErrorName(RecordError e);

struct RecordStatus {
  RecordError error = RecordError::None;
  std::string message;
  bool ok() const { return error == RecordError::None; }
  static RecordStatus Ok() { return {}; }
  static RecordStatus Fail(RecordError e, std::string m) { return {e, std::move(m)}; }
};

// Threads for a picture size: two up to about a megapixel, four above. More cost CPU time in
// synchronisation for little speed at phone sizes.
int DefaultEncoderThreads(int width, int height);

// Empty when the settings can be encoded; otherwise what is wrong with them.
std::string ValidateSettings(const Mp4Settings& s);

// What the recorder's encoder thread writes into; the MP4 encoder is the real one, tests
// substitute slow or failing ones.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual RecordStatus Open(const std::string& path, const Mp4Settings& s) = 0;
  // RGBA8 rows (alpha ignored: premultiplied over black). `bottomUp` when row 0 is the bottom of
  // the picture. `frameIndex` counts 1/fps periods on the recorder clock and must increase.
  virtual RecordStatus AddVideo(const uint8_t* rgba, int strideBytes, bool bottomUp, int64_t frameIndex) = 0;
  // Interleaved float PCM with the track's channel count, placed at `startSample` on the audio
  // clock: gaps become silence and overlaps are cut.
  virtual RecordStatus AddAudio(const float* samples, size_t frames, int64_t startSample) = 0;
  // Flushes the codecs, pads the audio with silence up to the video's end, writes the index.
  virtual RecordStatus Finish() = 0;
};

class Mp4Encoder final : public FrameSink {
 public:
  Mp4Encoder();
  ~Mp4Encoder() override;
  Mp4Encoder(const Mp4Encoder&) = delete;
  Mp4Encoder& operator=(const Mp4Encoder&) = delete;

  RecordStatus Open(const std::string& path, const Mp4Settings& s) override;
  RecordStatus AddVideo(const uint8_t* rgba, int strideBytes, bool bottomUp, int64_t frameIndex) override;
  RecordStatus AddAudio(const float* samples, size_t frames, int64_t startSample) override;
  RecordStatus Finish() override;

  int64_t videoFrames() const;
  int64_t audioSamples() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::media
