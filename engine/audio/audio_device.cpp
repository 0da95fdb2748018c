/*
 * Records the mix as a 16-bit WAV file through a background writer. Write converts samples into
 * pending_, which the writer thread does not touch; Flush hands the buffer over to queue_, and Run
 * takes it off and writes it to the temporary file. The mutex guards the queue and the stop and
 * failure flags that both threads use. Close finishes the file: it drains the queue, joins the
 * thread, rewrites the header with the real size and moves the file to its path.
 */
#include "engine/audio/audio_device.h"

#include <atomic>
#include <unistd.h>

#include "engine/audio/audio_clip.h"
#include "engine/audio/wav.h"
#include "engine/core/files.h"
#include "engine/core/log.h"

namespace zv {

namespace {
constexpr size_t kFlushBytes = 64 * 1024;
// The 32-bit RIFF size covers the data plus the 36 header bytes after that field.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;
}  // namespace

std::unique_ptr<WavFileAudioDevice> WavFileAudioDevice::Open(const std::string& path, int rate,
                                                             int channels, std::string* error) {
  auto fail = [&](std::string t) -> std::unique_ptr<WavFileAudioDevice> {
    if (error) *error = std::move(t);
    return nullptr;
  };
  if (path.empty()) return fail("audio output: empty path");
  if (rate < kMinAudioRate || rate > kMaxAudioRate || channels < 1 || channels > kMaxAudioChannels)
    return fail("audio output: cannot write " + std::to_string(channels) + " channels at " +
                std::to_string(rate) + " Hz");
  std::string parent = files::Parent(path);
  if (!parent.empty()) files::CreateFolders(parent);
  static std::atomic<uint64_t> counter{0};
  std::unique_ptr<WavFileAudioDevice> d(new WavFileAudioDevice());
  d->path_ = path;
  // The process id separates programs, and the counter separates devices recording to the same
  // path at once.
  d->tmp_ = path + ".part" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  d->rate_ = rate;
  d->channels_ = channels;
  d->f_ = std::fopen(d->tmp_.c_str(), "wb");
  if (!d->f_) return fail("audio output: cannot create " + path);
  uint8_t header[44];
  wav::WriteHeader16(header, channels, rate, 0);
  if (std::fwrite(header, 1, 44, d->f_) != 44) {
    std::fclose(d->f_);
    // A null f_ makes the destructor's Close return before it touches the closed file.
    d->f_ = nullptr;
    std::remove(d->tmp_.c_str());
    return fail("audio output: cannot write " + path);
  }
  d->writer_ = std::thread([p = d.get()] { p->Run(); });
  return d;
}

WavFileAudioDevice::~WavFileAudioDevice() { Close(); }

bool WavFileAudioDevice::ok() const {
  std::lock_guard lk(mu_);
  return !failed_;
}

void WavFileAudioDevice::Write(const float* x, size_t frames, int channels, int rate) {
  if (closed_ || full_) return;
  if (channels != channels_ || rate != rate_) {
    if (!formatWarned_)
      Log::Error("audio output " + path_ + ": the mix changed format; later audio is dropped");
    formatWarned_ = true;
    return;
  }
  uint64_t bytes = uint64_t(frames) * uint64_t(channels) * 2;
  if (dataBytes_ + bytes > kMaxDataBytes) {
    Log::Error("audio output " + path_ + ": reached the 4 GB WAV limit; later audio is dropped");
    // Latched, so a later, smaller block that would still fit cannot follow a gap.
    full_ = true;
    return;
  }
  size_t n = frames * size_t(channels);
  size_t at = pending_.size();
  pending_.resize(at + 2 * n);
  uint8_t* p = pending_.data() + at;
  for (size_t i = 0; i < n; ++i) {
    uint16_t v = uint16_t(wav::ToPcm16(x[i]));
    // WAV stores samples low byte first: 0x1234 becomes 34 12.
    p[2 * i] = uint8_t(v);
    p[2 * i + 1] = uint8_t(v >> 8);
  }
  dataBytes_ += bytes;
  frames_ += int64_t(frames);
  if (pending_.size() >= kFlushBytes) Flush();
}

void WavFileAudioDevice::Flush() {
  if (pending_.empty()) return;
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(pending_));
  }
  // A moved-from vector has no guaranteed size, and Write appends at pending_.size().
  pending_ = {};
  cv_.notify_one();
}

void WavFileAudioDevice::Run() {
  for (;;) {
    std::vector<uint8_t> buf;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      // An empty queue here means stop_ is set, so buffers queued before the stop are written
      // first.
      if (queue_.empty()) return;
      buf = std::move(queue_.front());
      queue_.pop_front();
    }
    // Written outside the lock so that Flush does not wait for the disk. After a failure the loop
    // keeps draining, and Close discards the file.
    bool bad = std::fwrite(buf.data(), 1, buf.size(), f_) != buf.size();
    if (bad) {
      std::lock_guard lk(mu_);
      if (!failed_) Log::Error("audio output: write failed for " + path_);
      failed_ = true;
    }
  }
}

void WavFileAudioDevice::Close() {
  if (closed_) return;
  closed_ = true;
  if (!f_) return;  // never opened
  Flush();
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  if (writer_.joinable()) writer_.join();
  bool good = !failed_;
  uint8_t header[44];
  wav::WriteHeader16(header, channels_, rate_, uint32_t(dataBytes_));
  good = good && std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(header, 1, 44, f_) == 44;
  // The call stands left of && so that flush, sync and close run even after an earlier failure.
  good = (std::fflush(f_) == 0) && good;
  good = (fsync(fileno(f_)) == 0) && good;
  good = (std::fclose(f_) == 0) && good;
  f_ = nullptr;
  if (good && files::Move(tmp_, path_)) return;
  std::remove(tmp_.c_str());
  std::lock_guard lk(mu_);
  failed_ = true;
  Log::Error("audio output: could not finish " + path_);
}

}  // namespace zv
