/*
 * A worker thread opens the source and decodes ahead into a bounded queue, while the consumer
 * polls, takes items and hands their pixel buffers back for reuse. Both sides meet under one
 * mutex, and consumer calls that may give the worker something to do wake it through the condition
 * variable. A rewind is only flagged by the consumer; the worker carries it out between decodes
 * and raises the cycle number, which tells items of the old and new pass apart.
 */
#include "engine/media/frame_stream.h"

namespace zv::media {

FrameStream::FrameStream(Options options) : options_(std::move(options)) {
  if (options_.queueFrames < 1) options_.queueFrames = 1;
  // The decoder gets a pointer to this object's flag, so the destructor can break off a long open
  // or read. The thread starts last, once everything it uses is set.
  options_.decoder.cancel = &cancel_;
  thread_ = std::thread([this] { Run(); });
}

FrameStream::~FrameStream() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    cancel_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

FrameStream::State FrameStream::state() const { std::lock_guard lk(mu_); return state_; }
MediaInfo FrameStream::info() const { std::lock_guard lk(mu_); return info_; }
std::string FrameStream::error() const { std::lock_guard lk(mu_); return error_; }

// The pointer stays good until the item is popped or a rewind clears the queue, so only the
// consuming thread may remove items.
bool FrameStream::Peek(StreamFrame*& out) {
  std::lock_guard lk(mu_);
  if (queue_.empty()) return false;
  out = &queue_.front();  // deque keeps references to elements while the thread appends
  return true;
}

void FrameStream::Pop() {
  {
    std::lock_guard lk(mu_);
    if (queue_.empty()) return;
    if (!queue_.front().rgba.empty()) spare_.push_back(std::move(queue_.front().rgba));
    queue_.pop_front();
  }
  cv_.notify_all();
}

bool FrameStream::PopInto(StreamFrame& held) {
  {
    std::lock_guard lk(mu_);
    if (queue_.empty()) return false;
    // The swap puts the caller's old buffer into the front slot, from where it joins the spares;
    // no pixels are copied.
    std::swap(held, queue_.front());
    if (!queue_.front().rgba.empty()) spare_.push_back(std::move(queue_.front().rgba));
    queue_.pop_front();
  }
  cv_.notify_all();
  return true;
}

std::vector<StreamAudio> FrameStream::TakeAudio() {
  std::vector<StreamAudio> out;
  {
    std::lock_guard lk(mu_);
    out.swap(audio_);
    audioFrames_ = 0;
  }
  cv_.notify_all();
  return out;
}

int64_t FrameStream::Rewind() {
  int64_t next;
  {
    std::lock_guard lk(mu_);
    for (auto& f : queue_)
      if (!f.rgba.empty()) spare_.push_back(std::move(f.rgba));
    queue_.clear();
    audio_.clear();
    audioFrames_ = 0;
    rewind_ = true;
    // The worker adds one when it serves the flag, so at cycle 3 the new frames carry 4; a second
    // call before that returns 4 as well.
    next = cycle_ + 1;
  }
  cv_.notify_all();
  return next;
}

void FrameStream::SetLoop(bool on) {
  {
    std::lock_guard lk(mu_);
    options_.loop = on;
  }
  cv_.notify_all();
}

void FrameStream::Run() {
  std::string err;
  auto dec = VideoDecoder::Open(options_.url, options_.decoder, &err);
  {
    std::lock_guard lk(mu_);
    if (!dec) {
      state_ = State::Failed;
      error_ = err;
      return;
    }
    if (stop_) return;
    decoder_ = dec.get();
    info_ = dec->info();
    state_ = State::Ready;
  }
  const int channels = options_.decoder.audioChannels > 0 ? options_.decoder.audioChannels : 1;
  int64_t audioPos = 0;  // sample frames decoded since the last rewind
  bool atEnd = false;
  for (;;) {
    std::unique_lock lk(mu_);
    // Both limits gate each decode, so a full frame queue also holds back audio. At the end the
    // worker sleeps until a stop, a rewind or looping being switched on.
    cv_.wait(lk, [&] {
      return stop_ || rewind_ || (!atEnd && queue_.size() < options_.queueFrames &&
                                  audioFrames_ < options_.maxAudioFrames) ||
             (atEnd && options_.loop);
    });
    if (stop_) break;
    if (rewind_ || (atEnd && options_.loop)) {
      rewind_ = false;
      ++cycle_;
      lk.unlock();
      bool ok = dec->Rewind();
      lk.lock();
      if (!ok) {
        // Stills and pipes that cannot seek: open again.
        lk.unlock();
        decoder_ = nullptr;
        dec = VideoDecoder::Open(options_.url, options_.decoder, &err);
        lk.lock();
        if (!dec) {
          state_ = State::Failed;
          error_ = "cannot rewind: " + err;
          break;
        }
        decoder_ = dec.get();
      }
      atEnd = false;
      audioPos = 0;
      continue;
    }
    std::vector<uint8_t> buf;
    if (!spare_.empty()) {
      buf = std::move(spare_.back());
      spare_.pop_back();
    }
    int64_t cycle = cycle_;
    lk.unlock();

    auto r = dec->Next();
    lk.lock();
    if (cycle != cycle_ || rewind_) {
      if (!buf.empty()) spare_.push_back(std::move(buf));
      continue;  // a rewind came in meanwhile: this result belongs to the old pass
    }
    if (r == VideoDecoder::Result::Video) {
      buf.assign(dec->frame().begin(), dec->frame().end());
      queue_.push_back(StreamFrame{std::move(buf), dec->frameTime(), dec->frameIndex(), cycle, false});
    } else {
      if (!buf.empty()) spare_.push_back(std::move(buf));
      if (r == VideoDecoder::Result::Audio) {
        size_t n = dec->audio().size() / size_t(channels);
        audio_.push_back(StreamAudio{dec->audio(), audioPos, cycle});
        audioPos += int64_t(n);
        audioFrames_ += n;
      } else if (r == VideoDecoder::Result::End) {
        // The end marker has no pixels, which is one reason buffers are checked for emptiness
        // before they join the spares.
        queue_.push_back(StreamFrame{{}, 0, 0, cycle, true});
        atEnd = true;
      } else {
        state_ = State::Failed;
        error_ = dec->error();
        break;
      }
    }
  }
  std::lock_guard lk(mu_);
  decoder_ = nullptr;
}

}  // namespace zv::media
