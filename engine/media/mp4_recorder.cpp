/*
 * Moves frames and audio blocks from their callers to a FrameSink on a worker thread. Callers
 * reserve a slot or a sample position under one mutex, copy the data outside it and queue a Job,
 * which Run takes from the front. Pixel buffers circulate between freeBuffers_ and the queue, so
 * an empty free list is what holds video back, while queuedAudio_ limits audio. The sink writes to
 * a .part path that is moved to the final name after a successful finish. A Finish job is what
 * ends Run; the destructor queues one if there is none, then joins the thread.
 */
#include "engine/media/mp4_recorder.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/log.h"

namespace zv::media {

RecorderClock::RecorderClock(Engine& engine) : engine_(&engine) { Restart(); }
double RecorderClock::Seconds() const { return engine_->time().unscaledTime - start_; }
void RecorderClock::Restart() { start_ = engine_->time().unscaledTime; }

namespace {

// Shared by the whole process, so two recorders created in the same second still get different
// names.
std::atomic<uint64_t> g_fileCounter{0};

std::string DefaultFolder(const Engine& e) {
  const auto& c = e.config();
  std::string base = !c.persistentDir.empty() ? c.persistentDir : !c.tempDir.empty() ? c.tempDir : "/tmp";
  return files::Join(base, "recordings");
}

// Counts up until neither the name nor its .part twin exists, so a recording still in progress
// keeps its name reserved.
std::string UniquePath(const std::string& folder, const std::string& prefix) {
  std::string stamp = FormatLocalTime("yyyyMMdd-HHmmss");
  for (;;) {
    char name[128];
    std::snprintf(name, sizeof name, "%s_%s_%d_%llu.mp4", prefix.c_str(), stamp.c_str(), int(getpid()),
                  static_cast<unsigned long long>(++g_fileCounter));
    std::string p = files::Join(folder, name);
    if (!files::Exists(p) && !files::Exists(p + ".part")) return p;
  }
}

// At 30 fps, 0.05 s gives 1.5 and so slot 1, while 0.1 s gives slot 3.
int64_t SlotOf(double seconds, int fps) {
  // The slot that holds the time: a frame is never stamped after its clock time, and a change
  // on screen reaches the file within one frame period. (Frame times such as k/30 are not
  // exact in binary: a hair under a slot counts as it.)
  return int64_t(std::floor(seconds * fps + 1e-6));
}

}  // namespace

// Invalid settings are refused, but an unusable prefix or a queue of zero frames is replaced by a
// usable value.
std::shared_ptr<Mp4Recorder> Mp4Recorder::Create(Engine& engine, RecorderOptions options, std::string* error) {
  if (auto why = ValidateSettings(options.settings); !why.empty()) {
    if (error) *error = why;
    Log::Error("Recorder: invalid settings: " + why);
    return nullptr;
  }
  if (!files::IsSafeSegment(options.prefix)) options.prefix = "recording";
  if (options.queueFrames < 1) options.queueFrames = 1;
  if (options.folder.empty()) options.folder = DefaultFolder(engine);
  return std::shared_ptr<Mp4Recorder>(new Mp4Recorder(engine, std::move(options)));
}

Mp4Recorder::Mp4Recorder(Engine& engine, RecorderOptions options)
    : engine_(engine), options_(std::move(options)), clock_(engine) {
  const auto& s = options_.settings;
  files::CreateFolders(options_.folder);  // a failure shows when the encoder opens the file
  path_ = UniquePath(options_.folder, options_.prefix);
  partPath_ = path_ + ".part";
  frameBytes_ = size_t(s.width) * size_t(s.height) * 4;
  size_t n = options_.queueFrames + 1;  // one more for the frame being encoded
  // The outer vector keeps this size from here on: both threads index it without the lock while
  // they own an entry.
  buffers_.resize(n);
  // Pushed in reverse so that back() hands out buffer 0 first: with queueFrames 3 the list is 3,
  // 2, 1, 0.
  for (size_t i = 0; i < n; ++i) freeBuffers_.push_back(int(n - 1 - i));
  // Started last, as Run reads the options, paths and buffers set above.
  thread_ = std::thread([this] { Run(); });
}

// If a finish is already queued, the join waits for it to complete normally; otherwise abandon_
// makes Run skip encoding whatever is still queued.
Mp4Recorder::~Mp4Recorder() {
  {
    std::lock_guard lk(mu_);
    if (!finishing_) {
      abandon_ = true;
      finishing_ = true;
      jobs_.push_back(Job{Job::Finish, -1, 0, {}, false});
    }
  }
  cv_.notify_all();
  spaceCv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// With fps 30 and lastSlot_ 2, 0.09 s is still slot 2 and gives false, while 0.1 s is slot 3 and
// gives true.
bool Mp4Recorder::WantsFrame(double clockSeconds) const {
  std::lock_guard lk(mu_);
  return !finishing_ && clockSeconds >= 0 && SlotOf(clockSeconds, options_.settings.fps) > lastSlot_;
}

bool Mp4Recorder::CommitFrame(const uint8_t* rgba, int width, int height, int strideBytes, bool bottomUp,
                              double clockSeconds) {
  const auto& s = options_.settings;
  if (width != s.width || height != s.height || strideBytes < width * 4) {
    if (!sizeWarned_) {
      sizeWarned_ = true;
      Log::Warning("Recorder: frame of " + std::to_string(width) + "x" + std::to_string(height) +
                   " refused; the recording is " + std::to_string(s.width) + "x" + std::to_string(s.height));
    }
    return false;
  }
  int64_t slot = SlotOf(clockSeconds, s.fps);
  std::unique_lock lk(mu_);
  // Tested again under the lock, so a caller that did not ask WantsFrame still cannot put two
  // frames in one slot.
  if (finishing_ || clockSeconds < 0 || slot <= lastSlot_ || !rgba) return false;
  // Taken before a buffer is looked for, so a dropped frame uses up its slot and is counted once.
  lastSlot_ = slot;
  if (freeBuffers_.empty()) {
    if (!options_.waitWhenBehind) {
      ++dropped_;
      return false;
    }
    // Run signals after it returns a buffer. abandon_ also ends the wait, and the check below then
    // leaves without a buffer.
    spaceCv_.wait(lk, [&] { return !freeBuffers_.empty() || abandon_; });
    if (freeBuffers_.empty()) return false;
  }
  int b = freeBuffers_.back();
  freeBuffers_.pop_back();
  lk.unlock();
  // The copy runs outside the lock: the buffer is ours until queued.
  auto& buf = buffers_[size_t(b)];
  // Allocates on the buffer's first use; later frames have the same size and reuse the memory.
  buf.resize(frameBytes_);
  size_t row = size_t(s.width) * 4;
  // Padded rows are packed one by one, since Run hands the sink a stride of exactly width * 4.
  if (size_t(strideBytes) == row) {
    std::memcpy(buf.data(), rgba, frameBytes_);
  } else {
    for (int y = 0; y < s.height; ++y) std::memcpy(buf.data() + row * size_t(y), rgba + size_t(strideBytes) * size_t(y), row);
  }
  lk.lock();
  jobs_.push_back(Job{Job::Video, b, slot, {}, bottomUp});
  ++committed_;
  lk.unlock();
  cv_.notify_one();
  return true;
}

// Reserves a range of the audio timeline under the lock, converts the samples without it, then
// locks again to queue them. The reservation fixes the block's place even if another thread queues
// its own block first.
void Mp4Recorder::AddAudio(const float* samples, size_t frames, int channels) {
  int want = options_.settings.channels;
  if (want <= 0 || frames == 0 || !samples || channels < 1) return;
  std::unique_lock lk(mu_);
  if (finishing_) return;
  int64_t start = audioTaken_;
  audioTaken_ += int64_t(frames);
  // Counted in sample frames, whatever the channel count: 10 s at 48000 Hz allows 480000.
  size_t limit = size_t(options_.maxQueuedAudioSeconds * options_.settings.sampleRate);
  if (queuedAudio_ + frames > limit) {
    // Still counted as taken: the encoder fills the hole with silence and sync holds.
    audioDropped_ += int64_t(frames);
    return;
  }
  queuedAudio_ += frames;
  lk.unlock();
  Job j{Job::Audio, -1, start, {}, false};
  j.audio.resize(frames * size_t(want));
  float* out = j.audio.data();
  if (channels == want) {
    std::memcpy(out, samples, frames * size_t(want) * sizeof(float));
  } else if (want == 1) {
    for (size_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += samples[i * size_t(channels) + size_t(c)];
      out[i] = sum / float(channels);
    }
  } else {
    // The clamped index sends mono input to each output channel; input channels beyond the track's
    // count are left out.
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < want; ++c)
        out[i * size_t(want) + size_t(c)] = samples[i * size_t(channels) + size_t(c < channels ? c : channels - 1)];
  }
  lk.lock();
  // Blocks from two threads may arrive out of order; the encoder places them by start sample.
  auto it = jobs_.end();
  while (it != jobs_.begin() && std::prev(it)->kind == Job::Audio && std::prev(it)->index > start) --it;
  jobs_.insert(it, std::move(j));
  lk.unlock();
  cv_.notify_one();
}

// Moving the counter is enough: the next block gets a later start sample, which leaves the hole.
void Mp4Recorder::SkipAudio(int64_t frames) {
  if (frames <= 0 || options_.settings.channels <= 0) return;
  std::lock_guard lk(mu_);
  if (!finishing_) audioTaken_ += frames;
}

// Run publishes the result and takes the waiters under this same lock, so a callback is either
// stored in time or finds finished_ set and gets the stored result.
void Mp4Recorder::Finish(FinishFn done) {
  std::unique_lock lk(mu_);
  if (finished_) {
    RecordResult r = result_;
    lk.unlock();
    if (done) engine_.mainQueue().Post([done, r] { done(r); });
    return;
  }
  if (done) waiters_.push_back(std::move(done));
  if (finishing_) return;
  finishing_ = true;
  jobs_.push_back(Job{Job::Finish, -1, 0, {}, false});
  lk.unlock();
  cv_.notify_one();
}

bool Mp4Recorder::finishing() const { std::lock_guard lk(mu_); return finishing_; }
bool Mp4Recorder::finished() const { std::lock_guard lk(mu_); return finished_; }
int64_t Mp4Recorder::committedFrames() const { std::lock_guard lk(mu_); return committed_; }
int64_t Mp4Recorder::droppedFrames() const { std::lock_guard lk(mu_); return dropped_; }
int64_t Mp4Recorder::audioSamplesTaken() const { std::lock_guard lk(mu_); return audioTaken_; }
int64_t Mp4Recorder::droppedAudioSamples() const { std::lock_guard lk(mu_); return audioDropped_; }

// The first failure stays in status and stops further encoding, yet jobs are still taken from the
// queue so that buffers return to the producers and the Finish job is reached.
void Mp4Recorder::Run() {
  std::unique_ptr<FrameSink> sink = options_.makeSink ? options_.makeSink() : std::make_unique<Mp4Encoder>();
  RecordStatus status = sink ? sink->Open(partPath_, options_.settings)
                             : RecordStatus::Fail(RecordError::EncoderFailure, "no encoder");
  for (;;) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !jobs_.empty(); });
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    bool abandon = abandon_;
    lk.unlock();

    if (job.kind == Job::Video) {
      if (status.ok() && !abandon)
        status = sink->AddVideo(buffers_[size_t(job.buffer)].data(), options_.settings.width * 4,
                                job.bottomUp, job.index);
      // Returned even when the frame was not encoded, or a producer waiting for space would stay
      // blocked.
      lk.lock();
      freeBuffers_.push_back(job.buffer);
      lk.unlock();
      spaceCv_.notify_one();
      continue;
    }
    if (job.kind == Job::Audio) {
      // Audio is queued only when channels is above zero, so the division is valid.
      size_t frames = job.audio.size() / size_t(options_.settings.channels);
      if (status.ok() && !abandon) status = sink->AddAudio(job.audio.data(), frames, job.index);
      lk.lock();
      queuedAudio_ -= frames;
      continue;
    }
    // Finish
    RecordResult r;
    if (abandon) {
      sink.reset();
      files::Delete(partPath_);
      r.status = RecordStatus::Fail(RecordError::Cancelled, "recording abandoned");
    } else {
      // Called even after an earlier failure, but the earlier error is the one reported.
      RecordStatus fin = sink ? sink->Finish() : status;
      if (status.ok()) status = fin;
      sink.reset();
      if (status.ok() && !files::Move(partPath_, path_))
        status = RecordStatus::Fail(RecordError::WriteError, "could not move the finished file into place");
      if (!status.ok()) files::Delete(partPath_);
      r.status = status;
      if (status.ok()) r.path = path_;
    }
    lk.lock();
    r.frames = committed_;
    r.droppedFrames = dropped_;
    // Includes dropped and skipped samples, as they take up time in the track.
    r.audioSamples = audioTaken_;
    result_ = r;
    finished_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    lk.unlock();
    // No callback is lost here: abandon_ is set only when Finish had not been called, so there are
    // no waiters.
    if (!abandon) {
      if (r.ok())
        Log::Info("Recorder: wrote " + r.path + " (" + std::to_string(r.frames) + " frames, " +
                  std::to_string(r.droppedFrames) + " dropped)");
      else
        Log::Warning(std::string("Recorder: finish failed (") + RecordErrorName(r.status.error) + "): " + r.status.message);
      for (auto& w : waiters) engine_.mainQueue().Post([w, r] { w(r); });
    }
    return;
  }
}

}  // namespace zv::media
