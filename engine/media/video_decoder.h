#pragma once
// Synchronous media decoding with FFmpeg: a file, file:// URL, image sequence ("frames/%03d.png")
// or https stream into straight RGBA frames (bottom row first, as textures hold them) and
// interleaved float PCM at a chosen rate. Runs on worker threads; Interrupt() is thread-safe.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv::media {

struct DecoderOptions {
  bool video = true;
  int audioRate = 0;      // 0: audio is not decoded
  int audioChannels = 0;  // 1 or 2 when audioRate is set
  int threads = 0;        // video decoder threads, 0: the codec's choice
  double imageSequenceFps = 30;  // frame rate given to image sequences and stills
  double timeoutSeconds = 10;    // for network reads
  int maxSide = 8192;            // larger pictures are refused before anything is allocated
  const std::atomic<bool>* cancel = nullptr;  // set from another thread: blocked reads give up
};

struct MediaInfo {
  bool hasVideo = false, hasAudio = false;
  int width = 0, height = 0;
  double fps = 0;
  double duration = 0;     // seconds, 0 when unknown
  int64_t frameCount = 0;  // 0 when unknown
  int sourceSampleRate = 0, sourceChannels = 0;
  std::string videoCodec, audioCodec;
};

// Turns a player or camera URL into what FFmpeg opens, or explains why it is refused: paths and
// file:// URLs become "file:" URLs, plain http is allowed only for loopback hosts, no protocols
// other than files and https.
bool ResolveMediaUrl(const std::string& url, std::string& out, std::string& error);

class VideoDecoder {
 public:
  enum class Result { Video, Audio, End, Error };

  // Null with `error` when the source cannot be opened or holds nothing decodable.
  static std::unique_ptr<VideoDecoder> Open(const std::string& url, const DecoderOptions& options,
                                            std::string* error = nullptr);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  const MediaInfo& info() const;

  // Decodes until the next video frame or audio block, the end, or an error.
  Result Next();
  // After Video: the frame, width * height * 4 bytes of straight RGBA, bottom row first.
  const std::vector<uint8_t>& frame() const;
  double frameTime() const;   // seconds from the start of the stream
  int64_t frameIndex() const; // counts frames since the start or the last Rewind
  // After Audio: interleaved samples at the options' rate and channel count.
  const std::vector<float>& audio() const;
  double audioTime() const;
  const std::string& error() const;

  // Back to the start (looping). False when the source cannot seek.
  bool Rewind();
  // Makes a blocked read return with an error; callable from any thread.
  void Interrupt();

 private:
  VideoDecoder();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::media
