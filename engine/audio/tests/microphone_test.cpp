/*
 * Tests recording into a ring clip: which samples land where, how far the head moves, when Start
 * refuses, and how device descriptions are read. A Microphone is given devices, Start returns the
 * clip it records into, and each Advance writes the frames due for that time. An empty device name
 * means the default device. The last test plays the ring through a mixer while it is still being
 * written.
 */
#include "engine/audio/microphone.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/audio/audio_mixer.h"
#include "engine/audio/tests/audio_test_util.h"
#include "engine/audio/wav.h"
#include "engine/core/log.h"

using namespace zv;

namespace {

class AudioMicTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::SetStderr(false); }
  void TearDown() override { Log::SetStderr(true); }
};

class Deny : public PermissionGate {
 public:
  // The name is copied because a string_view does not own its text and the test reads it after the
  // call.
  bool IsGranted(std::string_view p) const override {
    asked = std::string(p);
    return false;
  }
  mutable std::string asked;
};

// A file at 16 kHz recorded at 48 kHz: every ring sample is the file interpolated at i/3.
TEST_F(AudioMicTest, RingIsFilledFromAWavAtAnotherRate) {
  std::string dir = test::TempDir("mic");
  std::string path = dir + "/voice.wav";
  ASSERT_TRUE(wav::WriteFile16(path, test::Sine(300, 16000, 32000, 0.6f), 1, 16000, nullptr));
  // Expected values come from the file as read back, so the 16-bit rounding of the write is
  // already in them.
  wav::WavData file;
  ASSERT_TRUE(wav::ReadFile(path, &file, nullptr));

  Microphone mic;
  std::string err;
  auto dev = MakeMicrophoneDevice("wav:" + path, &err);
  ASSERT_TRUE(dev) << err;
  EXPECT_EQ(dev->name(), "File voice.wav");
  mic.AddDevice(std::move(dev));
  ClipPtr ring = mic.Start("", true, 1, 48000);
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->channels(), 1);
  EXPECT_EQ(ring->frequency(), 48000);
  EXPECT_EQ(ring->samples(), 48000u);
  EXPECT_TRUE(mic.IsRecording(""));
  EXPECT_EQ(mic.GetPosition(""), 0);  // nothing arrives before the first frame

  // Takes frames counted from the start of the recording, not ring positions. Frame 4 lies at
  // 1.333 in the file: sample 1 plus a third of the step to sample 2. At the last sample it holds
  // the value.
  auto expect = [&](int64_t outFrame) {
    double p = double(outFrame) / 3.0;
    size_t i = size_t(p);
    double fr = p - double(i);
    double a = file.samples[i], b = i + 1 < file.samples.size() ? file.samples[i + 1] : a;
    return a + (b - a) * fr;
  };
  // 30 steps of 800 frames, half the ring.
  for (int f = 0; f < 30; ++f) mic.Advance(1.0 / 60);
  EXPECT_EQ(mic.GetPosition(""), 24000);
  for (int64_t i = 0; i < 24000; i += 5) ASSERT_NEAR(ring->data()[i], expect(i), 1e-5) << i;

  // Past the end of the 1 s ring the head wraps and the file goes on.
  for (int f = 0; f < 45; ++f) mic.Advance(1.0 / 60);
  EXPECT_EQ(mic.GetPosition(""), 12000);
  for (int64_t i = 0; i < 12000; i += 5) ASSERT_NEAR(ring->data()[i], expect(48000 + i), 1e-5) << i;
  EXPECT_NEAR(ring->data()[30000], expect(30000), 1e-5);  // not yet overwritten

  mic.End("");
  EXPECT_FALSE(mic.IsRecording(""));
  EXPECT_EQ(mic.GetPosition(""), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(AudioMicTest, PositionsAfterFramesAndTheEndOfANonLoopingRecording) {
  struct Case {
    bool loop;
    int seconds, rate, frames;
    int64_t position;
    bool recording;
  };
  // The position is seconds captured times rate, less the ring length once it wraps: 1.5 s at
  // 44100 is 66150, and 66150 - 44100 leaves 22050. A full ring that does not loop ends the
  // recording and reports 0.
  const Case cases[] = {
      {true, 20, 48000, 192, 153600, true},  // 3.2 s of capture
      {true, 1, 44100, 90, 22050, true},     // 1.5 s in a 1 s ring
      {false, 1, 44100, 90, 0, false},       // full: recording stops
      {false, 2, 8000, 60, 8000, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.frames);
    Microphone mic;
    mic.AddDevice(std::make_unique<ToneMicrophone>("Tone", 440.0));
    ASSERT_TRUE(mic.Start("Tone", c.loop, c.seconds, c.rate));
    // The 8000 Hz row needs 133.33 frames a step, so the fraction has to carry over: 60 steps of
    // 133 would give only 7980.
    for (int f = 0; f < c.frames; ++f) mic.Advance(1.0 / 60);
    EXPECT_EQ(mic.GetPosition("Tone"), c.position);
    EXPECT_EQ(mic.IsRecording("Tone"), c.recording);
  }
}

TEST_F(AudioMicTest, StartIsRefusedWithoutPermissionOrDeviceOrSaneArguments) {
  Microphone mic;
  mic.AddDevice(std::make_unique<SilenceMicrophone>("Built-in"));
  mic.AddDevice(std::make_unique<ToneMicrophone>("Built-in", 100.0));  // same name: ignored
  EXPECT_EQ(mic.devices(), std::vector<std::string>{"Built-in"});

  // No gate is set yet, and the other tests record without one, so these refusals come from the
  // device name, the length and the rate.
  EXPECT_FALSE(mic.Start("Elsewhere", true, 1, 48000));
  EXPECT_FALSE(mic.Start("", true, 0, 48000));
  EXPECT_FALSE(mic.Start("", true, Microphone::kMaxSeconds + 1, 48000));
  EXPECT_FALSE(mic.Start("", true, 1, 0));
  EXPECT_FALSE(mic.IsRecording(""));

  auto deny = std::make_shared<Deny>();
  mic.SetPermissionGate(deny);
  EXPECT_FALSE(mic.Start("", true, 1, 48000));
  EXPECT_EQ(deny->asked, "android.permission.RECORD_AUDIO");
  EXPECT_EQ(mic.devices().size(), 1u);  // listing needs no permission
  // The gate's lambda holds this flag by reference, so changing it below changes the next answer
  // without setting a new gate.
  bool granted = false;
  mic.SetPermissionGate(MakePermissionGate([&](std::string_view p) {
    return granted && p == kRecordAudioPermission;
  }));
  EXPECT_FALSE(mic.Start("", true, 1, 48000));
  granted = true;  // the answer is asked at every start, so a later grant counts
  EXPECT_TRUE(mic.Start("", true, 1, 48000));
}

TEST_F(AudioMicTest, DeviceDescriptions) {
  struct Case {
    const char* desc;
    const char* name;  // null: refused
  };
  // A bare tone takes 440 Hz. A frequency of 0, text in place of a number, an amplitude of 2 and
  // extra fields are all refused.
  const Case cases[] = {
      {"silence", "Silence"},
      {"tone", "Tone 440 Hz"},
      {"tone:1000", "Tone 1000 Hz"},
      {"tone:250:0.25", "Tone 250 Hz"},
      {"tone:0", nullptr},
      {"tone:abc", nullptr},
      {"tone:440:2", nullptr},
      {"silence:1", nullptr},
      {"wav:", nullptr},
      {"wav:/no/such/file.wav", nullptr},
      {"speaker", nullptr},
      {"", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.desc);
    std::string err;
    auto d = MakeMicrophoneDevice(c.desc, &err);
    if (c.name) {
      ASSERT_TRUE(d) << err;
      EXPECT_EQ(d->name(), c.name);
    } else {
      EXPECT_FALSE(d);
      // The message must quote the whole description, so that the bad entry of a list can be
      // found.
      EXPECT_NE(err.find(std::string("microphone '") + c.desc + "'"), std::string::npos) << err;
    }
  }
}

// The ring is an ordinary looping clip: a voice that plays it hears what the device wrote.
TEST_F(AudioMicTest, AVoicePlayingTheRingHearsTheDevice) {
  Microphone mic;
  mic.AddDevice(std::make_unique<ToneMicrophone>("Tone", 1000.0, 0.5f));
  ClipPtr ring = mic.Start("", true, 1, 48000);
  AudioMixer mixer(AudioFormat{48000, 1});
  auto v = std::make_shared<AudioVoice>();
  v->SetClip(ring);
  v->loop = true;
  mixer.AddVoice(v);
  // Gives the recording a lead of 800 frames. In the loop the microphone also goes first, so the
  // voice reads only what has been written: after ten rounds 8800 frames are recorded and 8000
  // played.
  mic.Advance(1.0 / 60);
  ASSERT_GT(mic.GetPosition(""), 0);
  v->Play();
  for (int f = 0; f < 10; ++f) {
    mic.Advance(1.0 / 60);
    mixer.Advance(1.0 / 60);
  }
  // At 1000 Hz a period is 48 samples. Over whole periods the mean does not depend on where the
  // window starts.
  std::vector<float> out(240);  // five whole periods
  v->GetOutputData(out.data(), out.size(), 0);
  float sum = 0;
  for (float s : out) sum += std::fabs(s);
  EXPECT_NEAR(sum / 240, 0.5f * 2 / 3.14159f, 0.005f);  // mean of |sine|
  EXPECT_EQ(v->timeSamples(), 8000);
}

}  // namespace
