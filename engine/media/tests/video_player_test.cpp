/*
 * Drives a video player through a real engine, frame by frame, and checks what it shows, plays and
 * reports. A synthetic clip is recorded once and shared, while each test gets its own engine and
 * event counters. Preparing and decoding finish after the call that starts them, so the tests pump
 * engine frames until a counter or the player's state changes, then assert.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cmath>

#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/core/time.h"
#include "engine/media/tests/media_test_util.h"
#include "engine/media/video_player.h"

using namespace zv;
using namespace zv::media;
using namespace zv::media::testing;

namespace {

// One recorded clip shared by the tests: 2 s, 160x120 at 30 fps, a 440 Hz tone.
class VideoPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    Engine e;
    clip_ = RecordSynthetic(e, dir_->path(), 160, 120, 30, 2.0).path;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The engine's object owns the player, so the tests hold a plain pointer. The handlers capture
  // this and count into the fixture, which lets a test wait on prepared, ends or errors.
  VideoPlayer* MakePlayer(const std::string& url) {
    auto* o = engine.CreateObject("Video");
    auto* p = o->AddComponent<VideoPlayer>();
    // With this off, nothing starts until the test calls Prepare or Play.
    p->playOnAwake = false;
    p->url = url;
    p->prepareCompleted.Add([this](VideoPlayer&) { ++prepared; });
    p->loopPointReached.Add([this](VideoPlayer&) { ++ends; });
    p->errorReceived.Add([this](VideoPlayer&, const std::string& m) {
      ++errors;
      lastError = m;
    });
    return p;
  }
  // Grey level of the picture where the moving bar is not.
  static int Grey(const VideoPlayer& p) { return p.texture()->GetPixel32(140, 60).r; }

  static TempDir* dir_;
  static std::string clip_;
  Engine engine;
  int prepared = 0, ends = 0, errors = 0;
  std::string lastError;
};
TempDir* VideoPlayerTest::dir_ = nullptr;
std::string VideoPlayerTest::clip_;

}  // namespace

TEST_F(VideoPlayerTest, PreparesARecordedFileShowsFrameZeroAndRaisesEndOfClip) {
  ASSERT_FALSE(clip_.empty());
  auto* p = MakePlayer(clip_);
  p->Prepare();
  // No engine frame has run yet, so a count above 0 would mean the event was raised from within
  // Prepare.
  EXPECT_EQ(prepared, 0) << "never inside the call";
  // Waiting for an error as well ends the wait early on failure, and the next assertion then
  // prints lastError.
  ASSERT_TRUE(PumpUntil(engine, [&] { return prepared > 0 || errors > 0; }));
  ASSERT_TRUE(p->isPrepared()) << lastError;
  EXPECT_NEAR(p->length(), 2.0, 0.05);
  EXPECT_EQ(p->frameCount(), 60);
  EXPECT_NEAR(p->frameRate(), 30.0, 0.01);
  EXPECT_EQ(p->width(), 160);
  EXPECT_EQ(p->height(), 120);
  EXPECT_EQ(p->frame(), 0);
  ASSERT_TRUE(p->texture());
  EXPECT_NEAR(Grey(*p), 40, 4);  // frame 0 of the pattern

  p->Play();
  int frames = 0;
  // The condition doubles as a counter of how often it was checked before the clip ended.
  ASSERT_TRUE(PumpUntil(engine, [&] { ++frames; return ends > 0; }, 20));
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(p->isPlaying());
  // The last of 60 frames has index 59 and stays on show, while the time stands at the full length
  // of 2 s.
  EXPECT_EQ(p->frame(), 59);
  EXPECT_NEAR(p->time(), 2.0, 1e-6);
  EXPECT_GE(frames, 60) << "the engine clock paces playback";
  EXPECT_EQ(errors, 0);
}

TEST_F(VideoPlayerTest, PauseAndTimeScaleZeroHoldThePicture) {
  auto* p = MakePlayer(clip_);
  p->Play();  // prepares first
  ASSERT_TRUE(PumpUntil(engine, [&] { return p->isPlaying() && p->frame() >= 10; }));
  p->Pause();
  // A frame already due when the pause came may still land from the decoder; then nothing moves.
  for (int i = 0; i < 5; ++i) engine.Frame(1.0 / 30);
  // Gives the decoder real time to hand over a late frame, which the next engine frame takes in
  // before the held index is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  engine.Frame(1.0 / 30);
  int64_t held = p->frame();
  for (int i = 0; i < 20; ++i) engine.Frame(1.0 / 30);
  EXPECT_EQ(p->frame(), held);
  p->Play();
  // The player is playing again here, so only the zero time scale can hold its clock.
  Time::SetTimeScale(0);
  double t = p->time();
  for (int i = 0; i < 20; ++i) engine.Frame(1.0 / 30);
  EXPECT_EQ(p->time(), t);
  // One frame may still arrive after Play, hence the allowance of 1.
  EXPECT_LE(p->frame(), held + 1);
  // The scale is set through a static call, not on this engine, so it goes back to 1; the wait
  // below also needs time to run.
  Time::SetTimeScale(1);
  ASSERT_TRUE(PumpUntil(engine, [&] { return p->frame() > held + 5; }));
}

TEST_F(VideoPlayerTest, LoopsAndSeeksBackToTheStart) {
  auto* p = MakePlayer(clip_);
  p->isLooping = true;
  p->Play();
  // With looping on, the end event comes on each pass, so two events prove that playback wrapped
  // and went on.
  ASSERT_TRUE(PumpUntil(engine, [&] { return ends >= 2; }, 30));
  EXPECT_TRUE(p->isPlaying());
  // Moving to frame 15 or later first means the wait for frame 2 or lower cannot be met by the
  // picture already on show.
  ASSERT_TRUE(PumpUntil(engine, [&] { return p->frame() >= 15; }));
  EXPECT_LT(p->time(), 2.0);
  p->SetTime(0);
  ASSERT_TRUE(PumpUntil(engine, [&] { return p->frame() <= 2; }));
  // The pattern brightens by 3 levels a frame: 40 at frame 0, 46 at frame 2.
  EXPECT_NEAR(Grey(*p), 40 + 3 * p->frame(), 5);
}

TEST_F(VideoPlayerTest, SoundGoesToTheTargetSource) {
  auto& audio = engine.Service<AudioSystem>();
  auto* p = MakePlayer(clip_);
  auto* src = p->gameObject().AddComponent<AudioSource>();
  // The source must not start by itself, so its playing state below comes from the player.
  src->SetPlayOnAwake(false);
  p->audioTarget = src;
  p->Play();
  ASSERT_TRUE(PumpUntil(engine, [&] { return p->frame() >= 30; }));
  ASSERT_TRUE(src->clip());
  EXPECT_EQ(src->clip()->frequency(), audio.outputSampleRate());
  EXPECT_NEAR(src->clip()->length(), 2.0, 0.05);
  EXPECT_TRUE(src->isPlaying());
  // The tone's first second is in the clip: RMS of a 0.3 sine.
  std::vector<float> data(size_t(audio.outputSampleRate()) * src->clip()->channels());
  ASSERT_TRUE(src->clip()->GetData(data.data(), data.size(), size_t(audio.outputSampleRate() / 4)));
  double sum = 0;
  for (float x : data) sum += double(x) * x;
  // A sine of amplitude 0.3 has an RMS of about 0.212, so 0.182 to 0.242 passes.
  EXPECT_NEAR(std::sqrt(sum / data.size()), 0.3 / std::sqrt(2.0), 0.03);
  EXPECT_NEAR(src->time(), p->time(), 0.15);
}

TEST_F(VideoPlayerTest, UnreadableSourcesRaiseTheErrorEvent) {
  TempDir dir;
  files::WriteAtomic(dir / "garbage.mp4", std::string(5000, 'x'));
  auto whole = files::ReadBytes(clip_);
  ASSERT_TRUE(whole);
  files::WriteAtomic(dir / "truncated.mp4", std::vector<uint8_t>(whole->begin(), whole->begin() + whole->size() / 3));
  files::WriteAtomic(dir / "empty.mp4", std::string());
  const std::string cases[] = {
      dir / "missing.mp4",
      dir / "garbage.mp4",
      dir / "empty.mp4",
      dir / "truncated.mp4",
      "http://example.com/video.mp4",  // plain http off the loopback
      "ftp://127.0.0.1/video.mp4",
      "",
  };
  for (const auto& url : cases) {
    // The counters belong to the fixture and would carry over from the URL before. ends needs no
    // reset, as only the truncated clip is ever played.
    errors = 0;
    prepared = 0;
    auto* p = MakePlayer(url);
    p->Prepare();
    EXPECT_EQ(errors, 0) << url << ": never inside the call";
    ASSERT_TRUE(PumpUntil(engine, [&] { return errors > 0 || prepared > 0; }, 10)) << url;
    // Whether a cut file opens depends on how much of its front survived, so both outcomes are
    // accepted. If it fails to prepare, it falls through to the checks for the other sources.
    if (url.find("truncated") != std::string::npos && prepared > 0) {
      // The front of a truncated file plays; the error (or the end) comes where it stops.
      p->Play();
      ASSERT_TRUE(PumpUntil(engine, [&] { return errors > 0 || ends > 0; }, 10));
      continue;
    }
    EXPECT_EQ(errors, 1) << url;
    EXPECT_FALSE(p->isPrepared()) << url;
    EXPECT_FALSE(lastError.empty()) << url;
  }
}
