/*
 * Plays a video by polling a FrameStream once per engine frame. Prepare opens the stream, and
 * LateUpdate waits for its first item, then advances time_ by the engine's delta and pops the
 * frames that have come due, showing the newest. Sound blocks are copied into one clip that the
 * audio source plays, pulled back to time_ when it drifts. Cycle numbers keep the passes over the
 * stream apart, so frames queued before a seek are dropped. Stop and Fail both end in Release,
 * after which a new Prepare is needed.
 */
#include "engine/media/video_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/audio_clip.h"
#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace zv::media {

namespace {
constexpr double kMaxAudioSeconds = 600;  // sound beyond this is not kept in the clip
// Smaller drift is tolerated, so the audio source is not repositioned on every frame.
constexpr double kResyncSeconds = 0.1;
}  // namespace

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() = default;

void VideoPlayer::OnEnable() {
  if (playOnAwake && !url.empty()) Play();
}

void VideoPlayer::OnDisable() {
  // Like a disabled player elsewhere: playback stops and the decoder is released.
  if (prepared_ || preparing_) Stop();
}

void VideoPlayer::OnDestroy() { Release(); }

// Prefers the stream's own duration and otherwise divides frames by rate: 300 frames at 25 fps
// give 12 seconds. 0 means unknown, and then no sound clip is made.
double VideoPlayer::length() const {
  if (info_.duration > 0) return info_.duration;
  if (info_.fps > 0 && info_.frameCount > 0) return double(info_.frameCount) / info_.fps;
  return 0;
}

// Stops the audio source only while it still holds this player's clip, so a source given another
// clip since is left alone. The time, frame number and texture stay as they were.
void VideoPlayer::Release() {
  stream_.reset();
  if (auto* src = audioTarget.get(); src && clip_ && src->clip() == clip_) src->Stop();
  clip_.reset();
  preparing_ = prepared_ = playing_ = false;
}

void VideoPlayer::Fail(const std::string& message) {
  Log::Warning("VideoPlayer " + name() + ": " + message);
  // Released and cleared before the event, so a handler may call Play or Prepare again without its
  // new state being wiped.
  Release();
  playWhenPrepared_ = false;
  errorReceived(*this, message);
}

void VideoPlayer::Prepare() {
  Release();
  ended_ = false;
  time_ = 0;
  frame_ = -1;
  minCycle_ = 0;
  seekTarget_ = -1;
  preparing_ = true;
  if (url.empty()) {
    // Reported from the frame, never inside the call.
    Ref<VideoPlayer> self(this);
    engine().mainQueue().Post([self] {
      // A player destroyed or stopped before the queue runs gets no error.
      if (auto* p = self.get(); p && p->preparing_) p->Fail("no URL to prepare");
    });
    return;
  }
  FrameStream::Options o;
  o.url = url;
  o.loop = isLooping;
  streamLoops_ = isLooping;
  o.queueFrames = 4;
  // At 0 the decoder skips sound and LateUpdate creates no clip.
  audioRate_ = audioChannels_ = 0;
  if (audioTarget && audioTrackEnabled) {
    if (auto* audio = engine().FindService<AudioSystem>()) {
      audioRate_ = audio->outputSampleRate();
      audioChannels_ = std::clamp(audio->outputChannels(), 1, 2);
      o.decoder.audioRate = audioRate_;
      o.decoder.audioChannels = audioChannels_;
    }
  }
  stream_ = std::make_unique<FrameStream>(std::move(o));
}

void VideoPlayer::Play() {
  if (!prepared_) {
    playWhenPrepared_ = true;
    if (!preparing_) Prepare();
    return;
  }
  if (ended_) SetTime(0);
  playing_ = true;
  StartAudio();
}

void VideoPlayer::Pause() {
  playWhenPrepared_ = false;
  playing_ = false;
  if (auto* src = audioTarget.get(); src && clip_ && src->clip() == clip_) src->Pause();
}

void VideoPlayer::Stop() {
  playWhenPrepared_ = false;
  Release();
  time_ = 0;
  frame_ = -1;
  ended_ = false;
}

void VideoPlayer::SetTime(double t) {
  // Written this way round so that NaN becomes 0 as well.
  if (!(t >= 0)) t = 0;
  time_ = t;
  ended_ = false;
  if (!stream_) return;
  // The cycle returned here is the lowest one LateUpdate accepts from now on.
  minCycle_ = stream_->Rewind();
  seekTarget_ = t;
  if (auto* src = audioTarget.get(); src && clip_ && src->clip() == clip_) src->SetTime(t);
}

void VideoPlayer::StartAudio() {
  auto* src = audioTarget.get();
  if (!src || !clip_) return;
  if (src->clip() != clip_) src->SetClip(clip_);
  src->SetLoop(isLooping);
  // The clip can be shorter than the video, since its length is capped.
  src->SetTime(std::min(time_, clip_->length()));
  if (src->isPlaying()) return;
  src->Play();
}

void VideoPlayer::PumpAudio() {
  if (!stream_) return;
  // Taken before the clip check, so the stream is drained even when nothing keeps the sound.
  auto blocks = stream_->TakeAudio();
  if (!clip_) return;
  size_t ch = size_t(clip_->channels());
  for (auto& b : blocks) {
    size_t frames = b.samples.size() / ch;
    if (b.startFrame < 0 || size_t(b.startFrame) >= clip_->samples()) continue;
    // A block running past the end is cut: 1024 frames starting at 47500 in a clip of 48000 write
    // 500.
    frames = std::min(frames, clip_->samples() - size_t(b.startFrame));
    clip_->SetData(b.samples.data(), frames * ch, size_t(b.startFrame));
  }
  // The engine clock leads; the sound follows it when it strays.
  auto* src = audioTarget.get();
  if (src && playing_ && src->clip() == clip_ && src->isPlaying() &&
      std::abs(src->time() - time_) > kResyncSeconds && time_ < clip_->length())
    src->SetTime(time_);
}

void VideoPlayer::Present(const StreamFrame& f) {
  int w = info_.width, h = info_.height;
  if (f.rgba.size() != size_t(w) * size_t(h) * 4) return;
  if (!texture_) {
    texture_ = targetTexture ? targetTexture : Texture::Create(w, h, TextureFormat::RGBA32);
    if (!texture_) return;
    if (texture_->width() != w || texture_->height() != h) texture_->Reinitialize(w, h);
  }
  if (texture_->format() == TextureFormat::RGBA32) {
    std::memcpy(texture_->data(), f.rgba.data(), f.rgba.size());
  } else {
    Color32* px = texture_->data();
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i)
      px[i] = Color32{f.rgba[i * 4], f.rgba[i * 4 + 1], f.rgba[i * 4 + 2], 255};
  }
  texture_->Apply(false);
  if (targetRenderTexture) Blit(*texture_, *targetRenderTexture);
  frame_ = f.index;
  lastFrameTime_ = f.time;
}

void VideoPlayer::LateUpdate() {
  if (!stream_) return;
  if (preparing_) {
    auto st = stream_->state();
    if (st == FrameStream::State::Failed) {
      Fail(stream_->error());
      return;
    }
    if (st != FrameStream::State::Ready) return;
    StreamFrame* first = nullptr;
    // Ready alone is not enough: an item must be queued, so the first picture is up before
    // prepareCompleted.
    if (!stream_->Peek(first)) return;
    info_ = stream_->info();
    if (!info_.hasVideo) {
      Fail("no video stream in " + url);
      return;
    }
    texture_.reset();
    stream_->PopInto(held_);
    if (!held_.end) Present(held_);
    if (audioRate_ > 0 && info_.hasAudio && length() > 0) {
      double secs = std::min(length(), kMaxAudioSeconds);
      clip_ = AudioClip::Create("VideoAudio", size_t(std::ceil(secs * audioRate_)), audioChannels_, audioRate_);
    }
    preparing_ = false;
    prepared_ = true;
    PumpAudio();
    prepareCompleted(*this);
    if (!stream_) return;  // a handler stopped it
    if (playWhenPrepared_) {
      playWhenPrepared_ = false;
      playing_ = true;
      StartAudio();
    }
    return;
  }
  if (!prepared_) return;
  if (stream_->state() == FrameStream::State::Failed) {
    Fail(stream_->error());
    return;
  }
  if (playing_) time_ += engine().time().deltaTime;
  PumpAudio();

  if (isLooping != streamLoops_) {
    streamLoops_ = isLooping;
    stream_->SetLoop(isLooping);
  }
  StreamFrame* f = nullptr;
  StreamFrame& held = held_;
  bool have = false;
  double period = info_.fps > 0 ? 1.0 / info_.fps : 0;
  // The stream is tested each round because a loopPointReached handler may stop the player.
  while (stream_ && stream_->Peek(f)) {
    if (f->cycle < minCycle_) {
      stream_->Pop();
      continue;
    }
    if (f->end) {
      double end = length() > 0 ? length() : lastFrameTime_ + period;
      if (seekTarget_ >= 0 || time_ + 1e-6 < end) break;
      int64_t cycle = f->cycle;
      stream_->Pop();
      if (isLooping) {
        // The overshoot carries into the next pass: 10.02 s in a 10 s clip continues at 0.02.
        time_ = std::max(0.0, time_ - end);
        // The stream rewinds by itself; its next frames carry the next cycle.
        minCycle_ = cycle + 1;
        loopPointReached(*this);
        continue;
      }
      playing_ = false;
      ended_ = true;
      time_ = end;
      loopPointReached(*this);
      break;
    }
    if (seekTarget_ >= 0) {
      // Skips frames that end by the target. At 25 fps a seek to 1.0 drops the frame at 0.96,
      // which ends at 1.0, and shows the one at 1.0, even while paused.
      if (f->time + period <= seekTarget_ + 1e-6) {
        stream_->Pop();
        continue;
      }
      seekTarget_ = -1;
      stream_->PopInto(held);
      have = true;
      break;
    }
    if (f->time > time_ + 1e-6) break;
    stream_->PopInto(held);  // later due frames replace it: only the newest is shown
    have = true;
  }
  if (have) Present(held);
}

}  // namespace zv::media
