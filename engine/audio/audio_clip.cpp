/*
 * Stores a clip's samples as one interleaved float array, filled directly or from a WAV file read
 * on a worker. The worker touches only its own buffers; the clip changes in the completion posted
 * to the main queue. A generation counter, raised by each load and by Destroy, tells a completion
 * that it has been overtaken. Assign checks the bounds before it replaces samples and format, so a
 * rejected buffer leaves the old content in place.
 */
#include "engine/audio/audio_clip.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/wav.h"
#include "engine/core/log.h"
#include "engine/core/main_queue.h"

namespace zv {

namespace {
bool FormatOk(size_t frames, int channels, int frequency, std::string* why) {
  if (channels < 1 || channels > kMaxAudioChannels) {
    *why = std::to_string(channels) + " channels";
    return false;
  }
  if (frequency < kMinAudioRate || frequency > kMaxAudioRate) {
    *why = "rate " + std::to_string(frequency);
    return false;
  }
  // Dividing the limit avoids the overflow that frames * channels could hit; the channel check
  // above rules out zero. For stereo the limit is 268435456 / 2 = 134217728 frames.
  if (frames > kMaxAudioSamples / size_t(channels)) {
    *why = std::to_string(frames) + " frames";
    return false;
  }
  return true;
}
}  // namespace

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, size_t lengthFrames, int channels,
                                             int frequency) {
  std::string why;
  if (!FormatOk(lengthFrames, channels, frequency, &why)) {
    Log::Error("AudioClip.Create '" + name + "': " + why + " is out of range");
    return nullptr;
  }
  std::shared_ptr<AudioClip> c(new AudioClip(std::move(name)));
  c->data_.assign(lengthFrames * size_t(channels), 0.0f);
  c->frames_ = lengthFrames;
  c->channels_ = channels;
  c->frequency_ = frequency;
  c->state_ = AudioLoadState::Loaded;
  return c;
}

std::shared_ptr<AudioClip> AudioClip::CreateUnloaded(std::string name) {
  return std::shared_ptr<AudioClip>(new AudioClip(std::move(name)));
}

bool AudioClip::GetData(float* out, size_t count, size_t offsetFrames) const {
  if (destroyed_ || data_.empty() || offsetFrames >= frames_ || (count > 0 && !out)) return false;
  size_t n = data_.size();
  // The checks above keep n - at above zero, so each lap makes progress. With 4 stereo frames (n =
  // 8), offset 3 and count 5, the first run copies 2 samples from index 6 and the second copies 3
  // from index 0.
  size_t at = offsetFrames * size_t(channels_);
  while (count > 0) {
    size_t run = std::min(count, n - at);
    std::memcpy(out, data_.data() + at, run * sizeof(float));
    out += run;
    count -= run;
    at = 0;
  }
  return true;
}

bool AudioClip::SetData(const float* in, size_t count, size_t offsetFrames) {
  if (destroyed_ || data_.empty() || offsetFrames >= frames_ || (count > 0 && !in)) return false;
  size_t n = data_.size();
  // More than the clip holds: only the last lap would survive the wrap.
  if (count > n) {
    size_t skip = count - n;
    in += skip;
    // The write starts where the kept tail would have landed. For 4 mono frames, count 10 and
    // offset 1, skip is 6 and the start becomes (1 + 6) % 4 = 3.
    offsetFrames = (offsetFrames + skip / size_t(channels_)) % frames_;
    count = n;
  }
  size_t at = offsetFrames * size_t(channels_);
  while (count > 0) {
    size_t run = std::min(count, n - at);
    std::memcpy(data_.data() + at, in, run * sizeof(float));
    in += run;
    count -= run;
    at = 0;
  }
  return true;
}

bool AudioClip::Assign(std::vector<float> interleaved, int channels, int frequency) {
  std::string why;
  // Rounds down to whole frames: 7 samples in stereo give 3 frames, and the resize below drops the
  // seventh.
  size_t frames = channels > 0 ? interleaved.size() / size_t(channels) : 0;
  if (!FormatOk(frames, channels, frequency, &why)) {
    Log::Error("AudioClip '" + name_ + "': " + why + " is out of range");
    return false;
  }
  interleaved.resize(frames * size_t(channels));
  data_ = std::move(interleaved);
  frames_ = frames;
  channels_ = channels;
  frequency_ = frequency;
  state_ = AudioLoadState::Loaded;
  error_.clear();
  destroyed_ = false;
  return true;
}

void AudioClip::LoadWavAsync(std::string path, WorkerPool& workers, MainQueue& queue,
                             std::function<void(AudioClip&)> done) {
  state_ = AudioLoadState::Loading;
  error_.clear();
  uint64_t gen = ++loadGeneration_;
  // A weak pointer keeps a pending load from holding the clip alive. The queue is captured by
  // reference, so it must outlive the job.
  std::weak_ptr<AudioClip> weak = weak_from_this();
  workers.Submit([weak, gen, path = std::move(path), &queue, done = std::move(done)]() mutable {
    auto result = std::make_shared<wav::WavData>();
    auto error = std::make_shared<std::string>();
    bool ok = wav::ReadFile(path, result.get(), error.get());
    queue.Post([weak, gen, ok, result, error, done = std::move(done)] {
      auto clip = weak.lock();
      if (!clip || clip->loadGeneration_ != gen || clip->destroyed_) return;  // superseded
      if (ok && clip->Assign(std::move(result->samples), result->channels, result->sampleRate)) {
        clip->state_ = AudioLoadState::Loaded;
      } else {
        clip->state_ = AudioLoadState::Failed;
        clip->error_ = ok ? "clip format out of range" : *error;
        Log::Error("AudioClip '" + clip->name_ + "' failed to load: " + clip->error_);
      }
      if (done) done(*clip);
    });
  });
}

void AudioClip::Destroy() {
  destroyed_ = true;
  // Drops a load still in flight even if Assign revives the clip before the completion runs.
  ++loadGeneration_;
  std::vector<float>().swap(data_);
  frames_ = 0;
  state_ = AudioLoadState::Unloaded;
}

}  // namespace zv
