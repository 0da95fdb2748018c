/*
 * Runs the audio components inside a real Engine and checks what they do to the mixer, the taps,
 * the loader, the output file and the microphone. Tests build objects, step the engine with Frames
 * and then read positions, voice counts or samples. A step of 1/60 s is 800 output frames at 48
 * kHz, and most expected numbers follow from that. Log output goes to a capture sink, so a test
 * can look for a message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/audio/tests/audio_test_util.h"
#include "engine/audio/wav.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"

using namespace zv;

namespace {

class AudioComponents : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    engine = std::make_unique<Engine>();
  }
  void TearDown() override {
    // The engine goes first, so that whatever it logs while shutting down still reaches the
    // capture sink.
    engine.reset();
    Log::RemoveSink(capture);
    Log::SetStderr(true);
  }
  AudioSystem& audio() { return engine->Service<AudioSystem>(); }
  void Frames(int n, double dt = 1.0 / 60) {
    for (int i = 0; i < n; ++i) engine->Frame(dt);
  }
  // A source whose fields are set before it wakes, as a document does.
  AudioSource* SourceWith(ClipPtr clip, const char* name = "Source", bool loop = false) {
    Object* o = engine->CreateObject(name);
    // On an inactive object the new source does not wake, so clip and loop are in place when
    // SetActive(true) starts play on awake.
    o->SetActive(false);
    auto* s = o->AddComponent<AudioSource>();
    s->SetClip(std::move(clip));
    s->SetLoop(loop);
    o->SetActive(true);
    return s;
  }
  std::shared_ptr<CaptureSink> capture;
  std::unique_ptr<Engine> engine;
};

ClipPtr Silence(double seconds, int rate = 48000) {
  return AudioClip::Create("silence", size_t(seconds * rate), 1, rate);
}

// The start is an index into the samples, not a frame number; a start past the end gives 0.
float Peak(const std::vector<float>& s, size_t from = 0) {
  float p = 0;
  for (size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
  return p;
}

TEST_F(AudioComponents, SourceLifecycleFollowsEnableAndDestroy) {
  AudioSource* s = SourceWith(Silence(10));
  EXPECT_TRUE(s->isPlaying());  // play on wake, at enable
  // 30 steps of 1/60 s make half a second.
  Frames(30);
  EXPECT_DOUBLE_EQ(s->time(), 0.5);
  EXPECT_EQ(audio().mixer().voiceCount(), 1u);

  s->SetEnabled(false);
  EXPECT_FALSE(s->isPlaying());
  EXPECT_EQ(audio().mixer().voiceCount(), 0u);
  // Playing a disabled source only logs the message checked below; it does not add a voice.
  s->Play();
  EXPECT_FALSE(s->isPlaying());
  EXPECT_TRUE(capture->Contains("Can not play a disabled audio source: Source ("));

  s->SetEnabled(true);  // play on wake again, from the start
  EXPECT_TRUE(s->isPlaying());
  EXPECT_EQ(s->timeSamples(), 0);

  Object* quiet = engine->CreateObject("Quiet");
  auto* q = quiet->AddComponent<AudioSource>();
  q->SetPlayOnAwake(false);
  q->SetClip(Silence(1));
  EXPECT_FALSE(q->isPlaying());
  // An enabled source has a voice in the mixer even while it is not playing, so the quiet one
  // counts too.
  EXPECT_EQ(audio().mixer().voiceCount(), 2u);

  engine->Destroy(&s->gameObject());
  // The voice count is read after a full frame has run since the Destroy call; the quiet source's
  // voice is the one left.
  Frames(1);
  EXPECT_EQ(audio().mixer().voiceCount(), 1u);
}

TEST_F(AudioComponents, TimeScaleZeroKeepsAudioGoingTheListenerPauseStopsIt) {
  AudioSource* s = SourceWith(Silence(10));
  Time::SetTimeScale(0);
  Frames(60);
  EXPECT_EQ(s->timeSamples(), 48000);  // the mix clock is unscaled
  AudioListener::SetPause(true);
  EXPECT_TRUE(AudioListener::pause());
  Frames(60);
  EXPECT_EQ(s->timeSamples(), 48000);
  AudioListener::SetPause(false);
  Time::SetTimeScale(1);
  // Half a second adds 24000 to the 48000 reached before the pause.
  Frames(30);
  EXPECT_EQ(s->timeSamples(), 72000);
}

TEST_F(AudioComponents, ListenerTapHearsTheMixWhileTheListenerIsEnabled) {
  SourceWith(test::ClipOf(std::vector<float>(48000, 0.5f), 1, 48000));
  auto* listener = engine->CreateObject("Camera")->AddComponent<AudioListener>();
  AudioListener::SetVolume(0.5f);
  std::vector<float> heard;
  auto tap = MakeAudioTap([&](const AudioBlock& b) {
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.rate, 48000);
    heard.insert(heard.end(), b.samples, b.samples + b.frames * 2);
  });
  listener->AddTap(tap);
  Frames(3);
  // Three steps of 800 stereo frames make 4800 values.
  ASSERT_EQ(heard.size(), 3u * 800 * 2);
  // The clip's 0.5 times the listener volume of 0.5: the tap gets the mix after that volume is
  // applied.
  EXPECT_FLOAT_EQ(heard[100], 0.25f);
  listener->SetEnabled(false);
  Frames(3);
  EXPECT_EQ(heard.size(), 3u * 800 * 2);
  // The volume is set through a static call and not on this listener object, so it is put back to
  // full here.
  AudioListener::SetVolume(1);
}

TEST_F(AudioComponents, LowPassFilterComponentFiltersItsSourceInEitherOrder) {
  for (bool filterFirst : {true, false}) {
    SCOPED_TRACE(filterFirst);
    Object* o = engine->CreateObject("Song");
    o->SetActive(false);
    AudioLowPassFilter* lp = nullptr;
    if (filterFirst) lp = o->AddComponent<AudioLowPassFilter>();
    auto* s = o->AddComponent<AudioSource>();
    if (!filterFirst) lp = o->AddComponent<AudioLowPassFilter>();
    s->SetClip(test::ClipOf(test::Sine(8000, 48000, 48000, 0.5f), 1, 48000));
    lp->SetCutoffFrequency(500);
    o->SetActive(true);
    // 8000 samples let the filter settle before the last 1024 are read. 8 kHz is 16 times the
    // cutoff, about 48 dB down at 40 dB a decade, which takes 0.5 to about 0.002.
    Frames(10);
    EXPECT_LT(Peak(s->GetOutputData(1024, 0)), 0.01f);
    lp->SetEnabled(false);
    // 4000 new samples push all filtered ones out of the 1024 that are read next.
    Frames(5);
    EXPECT_GT(Peak(s->GetOutputData(1024, 0)), 0.4f);  // 6 samples a period peak at 0.5 sin 60
    // The first pass's source must be gone before the second pass builds its own.
    engine->Destroy(o);
    Frames(1);
  }
}

TEST_F(AudioComponents, ClipsLoadOnAWorkerAndLandOnTheMainThread) {
  std::string dir = test::TempDir("components_load");
  std::string path = dir + "/chime.wav";
  ASSERT_TRUE(wav::WriteFile16(path, std::vector<float>(16000, 0.5f), 1, 16000, nullptr));
  ClipPtr clip = audio().LoadClip(path);
  EXPECT_EQ(clip->name(), "chime");
  EXPECT_EQ(clip->loadState(), AudioLoadState::Loading);
  AudioSource* s = SourceWith(clip);  // plays as soon as the samples arrive
  // The worker has finished here, yet the clip stays in Loading until a frame on the main thread
  // hands the samples over.
  engine->workers().WaitIdle();
  EXPECT_EQ(clip->loadState(), AudioLoadState::Loading);
  Frames(1);  // the queue runs before the mix
  EXPECT_EQ(clip->loadState(), AudioLoadState::Loaded);
  EXPECT_DOUBLE_EQ(clip->length(), 1.0);
  // 800 output frames at 48 kHz move a 16 kHz clip by 266.67 frames, and the position reports the
  // whole part, 266.
  EXPECT_EQ(s->timeSamples(), 800 / 3);
  std::filesystem::remove_all(dir);
}

TEST_F(AudioComponents, ConfiguredOutputFileAndMicrophoneFeedAndRecordTheScene) {
  std::string dir = test::TempDir("components_out");
  std::string out = dir + "/session.wav";
  std::string err;
  // One bad device refuses the whole configuration, so the valid tone listed before it is not
  // added either.
  EXPECT_FALSE(audio().Configure({{48000, 2}, out, {"tone:1000", "bogus"}}, &err));
  EXPECT_NE(err.find("bogus"), std::string::npos) << err;
  EXPECT_EQ(audio().microphone().devices(), std::vector<std::string>{"Silence"});  // unchanged

  ASSERT_TRUE(audio().Configure({{48000, 2}, out, {"tone:1000:0.5"}}, &err)) << err;
  EXPECT_EQ(audio().microphone().devices(), std::vector<std::string>{"Tone 1000 Hz"});

  // The capture pattern: a looping ring at the output rate, played once samples have arrived.
  Object* o = engine->CreateObject("Mic");
  auto* s = o->AddComponent<AudioSource>();
  s->SetLoop(true);
  // The empty name picks the default device, here the one configured tone.
  s->SetClip(audio().microphone().Start("", true, 20, audio().outputSampleRate()));
  ASSERT_TRUE(s->clip());
  Frames(1);
  ASSERT_GT(audio().microphone().GetPosition(""), 0);
  s->Play();
  Frames(59);
  // 512 bins cover 0 to 24 kHz, 46.875 Hz each, so 1000 Hz falls at 21.33 and peaks in bin 21.
  auto bins = s->GetSpectrumData(512, 0);
  EXPECT_EQ(std::max_element(bins.begin(), bins.end()) - bins.begin(), 21);  // 1000 Hz / 46.875
  // 60 steps in all, 800 frames each.
  EXPECT_EQ(audio().microphone().GetPosition(""), 48000);

  engine.reset();  // closes the file
  wav::WavData w;
  ASSERT_TRUE(wav::ReadFile(out, &w, &err)) << err;
  EXPECT_EQ(w.frames(), 48000u);
  EXPECT_NEAR(Peak(w.samples), 0.5f, 0.01f);
  std::filesystem::remove_all(dir);
}

}  // namespace
