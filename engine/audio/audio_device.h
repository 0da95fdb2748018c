#pragma once
// Output devices receive the final mix. Nothing here plays to speakers: the null device drops the
// samples (the mixer is still clocked by the engine), the WAV device records them to a file.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv {

class AudioOutputDevice {
 public:
  virtual ~AudioOutputDevice() = default;
  virtual std::string name() const = 0;
  virtual void Write(const float* interleaved, size_t frames, int channels, int rate) = 0;
  // Finishes the output (a file is complete only after this). Safe to call twice.
  virtual void Close() {}
  // Frames written so far.
  int64_t framesWritten() const { return frames_; }

 protected:
  int64_t frames_ = 0;
};

class NullAudioDevice : public AudioOutputDevice {
 public:
  std::string name() const override { return "null"; }
  void Write(const float*, size_t frames, int, int) override { frames_ += int64_t(frames); }
};

// Streams 16-bit PCM to a temporary file beside `path` from a writer thread, so the frame loop
// never waits on the disk; Close() fixes the header and renames the file into place.
class WavFileAudioDevice : public AudioOutputDevice {
 public:
  // Null with `error` set when the file cannot be created or the format is out of range.
  static std::unique_ptr<WavFileAudioDevice> Open(const std::string& path, int rate, int channels,
                                                  std::string* error);
  ~WavFileAudioDevice() override;

  std::string name() const override { return "wav:" + path_; }
  void Write(const float* interleaved, size_t frames, int channels, int rate) override;
  void Close() override;
  // False once a write failed; the error was logged.
  bool ok() const;
  const std::string& path() const { return path_; }

 private:
  WavFileAudioDevice() = default;
  void Run();
  void Flush();

  std::string path_, tmp_;
  int rate_ = 0, channels_ = 0;
  FILE* f_ = nullptr;
  uint64_t dataBytes_ = 0;
  bool formatWarned_ = false;
  bool full_ = false;
  bool closed_ = false;
  std::vector<uint8_t> pending_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> queue_;
  bool stop_ = false;
  bool failed_ = false;
  std::thread writer_;
};

}  // namespace zv
