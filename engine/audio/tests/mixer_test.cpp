/*
 * Tests the mixer by computing the expected samples and positions separately and comparing. Voices
 * play clips, groups scale or mute them on the way to the master, and taps receive the finished
 * blocks. Mix takes an exact number of output frames, while Advance takes seconds and turns them
 * into frames. Many tests use a mono 8 kHz mixer with 8 kHz clips, so that one output frame is one
 * clip frame and indexes can be worked out by hand. Recorder has to be attached before the first
 * mix for its continuity check to hold.
 */
#include "engine/audio/audio_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/audio/tests/audio_test_util.h"
#include "engine/audio/wav.h"
#include "engine/core/log.h"

using namespace zv;

namespace {

// Records what a tap receives, block after block.
struct Recorder {
  std::vector<float> samples;
  int64_t nextFrame = 0;
  bool continuous = true;
  // The lambda holds this object's address, so a Recorder must stay where it was made and not be
  // copied or moved. As the last member, the tap is destroyed before the vector it writes to.
  AudioTapPtr tap = MakeAudioTap([this](const AudioBlock& b) {
    // One gap or overlap leaves the flag false for good.
    continuous = continuous && b.startFrame == nextFrame;
    nextFrame = b.startFrame + int64_t(b.frames);
    samples.insert(samples.end(), b.samples, b.samples + b.frames * size_t(b.channels));
  });
};

// Starts the voice and hands it to the mixer. Some tests drop the returned pointer and still hear
// the clip, so the mixer keeps its own hold on the voice.
VoicePtr Voice(AudioMixer& m, ClipPtr clip, float volume = 1, float pitch = 1, bool loop = false) {
  auto v = std::make_shared<AudioVoice>();
  v->SetClip(std::move(clip));
  v->SetVolume(volume);
  v->SetPitch(pitch);
  v->loop = loop;
  v->Play();
  m.AddVoice(v);
  return v;
}

// The reference for resampling: reads one channel at a fractional clip frame. For channel 1 of a
// stereo clip at 0.75 it takes d[1] plus three quarters of the way to d[3]. After the last frame
// there is no neighbour, so the last value is held.
double Lerp(const std::vector<float>& d, int ch, int channels, double pos) {
  size_t i = size_t(pos);
  double fr = pos - double(i);
  double a = d[i * size_t(channels) + size_t(ch)];
  double b = (i + 1) * size_t(channels) < d.size() ? d[(i + 1) * size_t(channels) + size_t(ch)] : a;
  return a + (b - a) * fr;
}

float Peak(const std::vector<float>& s, size_t from = 0) {
  float p = 0;
  // The start counts interleaved samples, so in a stereo recording frame n begins at 2n.
  for (size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
  return p;
}

class AudioMixerTest : public ::testing::Test {
 protected:
  void SetUp() override { Log::SetStderr(false); }
  void TearDown() override { Log::SetStderr(true); }
};

// ---------------------------------------------------------------- mixing against computed samples

TEST_F(AudioMixerTest, TwoSourcesAtKnownVolumesAndPitches) {
  AudioMixer mixer;  // 48 kHz stereo
  // A: mono 48 kHz ramp at half volume, played straight. B: stereo 24 kHz at a quarter volume
  // and pitch 1.5, so it advances 0.75 clip frames per output frame.
  std::vector<float> a(4800), b(2 * 3000);
  for (size_t i = 0; i < a.size(); ++i) a[i] = float(i % 97) / 97.0f - 0.5f;
  // Odd indexes are the right channel. Turning their sign makes the two sides differ, so swapped
  // or averaged channels would fail.
  for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.01f * float(i)) * ((i & 1) ? -1.0f : 1.0f);
  Voice(mixer, test::ClipOf(a, 1, 48000), 0.5f, 1.0f);
  Voice(mixer, test::ClipOf(b, 2, 24000), 0.25f, 1.5f);
  Recorder rec;
  mixer.AddMixTap(rec.tap);

  for (int f = 0; f < 5; ++f) mixer.Advance(1.0 / 60);  // 4000 frames over several blocks
  ASSERT_EQ(rec.samples.size(), 2u * 4000);
  EXPECT_TRUE(rec.continuous);
  for (size_t i = 0; i < 4000; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      // The mono clip reaches both channels at full level. The step of 0.75 is 24000 / 48000 times
      // 1.5; the last frame reads the stereo clip at 2999.25, inside its 3000 frames but past its
      // last pair, where Lerp holds the value.
      double expect = 0.5 * a[i] + 0.25 * Lerp(b, ch, 2, 0.75 * double(i));
      ASSERT_NEAR(rec.samples[2 * i + size_t(ch)], expect, 2e-6) << "frame " << i << " ch " << ch;
    }
  }
}

TEST_F(AudioMixerTest, MonoOutputAveragesStereoClips) {
  AudioMixer mixer(AudioFormat{16000, 1});
  // Two stereo frames, averaged to (0.5 - 0.1) / 2 = 0.2 and (0.2 + 0.4) / 2 = 0.3.
  Voice(mixer, test::ClipOf({0.5f, -0.1f, 0.2f, 0.4f}, 2, 16000));
  Recorder rec;
  mixer.AddMixTap(rec.tap);
  mixer.Mix(3);
  ASSERT_EQ(rec.samples.size(), 3u);
  EXPECT_FLOAT_EQ(rec.samples[0], 0.2f);
  EXPECT_FLOAT_EQ(rec.samples[1], 0.3f);
  EXPECT_FLOAT_EQ(rec.samples[2], 0.0f);  // the clip ended
}

// ---------------------------------------------------------------- the clock is exact

TEST_F(AudioMixerTest, TimeAfterNFramesIsExact) {
  struct Case {
    int clipRate;
    float pitch;
    double dt;
    int frames;
    int64_t expectMixed;
    int64_t expectSamples;
  };
  // Mixed frames are 48000 times the elapsed seconds, and the position is clip rate times pitch
  // times seconds: 22050 x 2 x 1.5 = 66150. In the last row a step is 533.33 frames, so the
  // fraction must carry over; dropping it would mix 143910 in place of 144000.
  const Case cases[] = {
      {48000, 1.0f, 1.0 / 60, 60, 48000, 48000},
      {44100, 1.0f, 1.0 / 60, 60, 48000, 44100},
      {22050, 2.0f, 1.0 / 30, 45, 72000, 66150},
      {48000, 0.5f, 0.016, 125, 96000, 48000},
      {32000, 1.25f, 1.0 / 90, 270, 144000, 120000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.clipRate);
    AudioMixer mixer;
    // Ten seconds of clip, so that no row reaches the end, where the position would return to 0.
    auto v = Voice(mixer, AudioClip::Create("long", size_t(c.clipRate) * 10, 1, c.clipRate), 1, c.pitch);
    for (int f = 0; f < c.frames; ++f) mixer.Advance(c.dt);
    EXPECT_EQ(mixer.framesMixed(), c.expectMixed);
    EXPECT_EQ(v->timeSamples(), c.expectSamples);
    EXPECT_DOUBLE_EQ(v->time(), double(c.expectSamples) / c.clipRate);
  }
}

// ---------------------------------------------------------------- loops and ends

TEST_F(AudioMixerTest, LoopWrapsAndANonLoopingClipEnds) {
  std::vector<float> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 100.0f;
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop);
    AudioMixer mixer(AudioFormat{8000, 1});
    auto v = Voice(mixer, test::ClipOf(ramp, 1, 8000), 1, 1, loop);
    Recorder rec;
    mixer.AddMixTap(rec.tap);
    // Two and a half passes over a 100-frame clip: a looping voice ends at 50, and its last output
    // is frame 49 of the ramp.
    mixer.Mix(250);
    ASSERT_EQ(rec.samples.size(), 250u);
    EXPECT_FLOAT_EQ(rec.samples[99], 0.99f);
    if (loop) {
      EXPECT_TRUE(v->isPlaying());
      EXPECT_EQ(v->timeSamples(), 50);
      EXPECT_FLOAT_EQ(rec.samples[100], 0.0f);
      EXPECT_FLOAT_EQ(rec.samples[249], 0.49f);
    } else {
      EXPECT_FALSE(v->isPlaying());
      EXPECT_EQ(v->timeSamples(), 0);  // rewound at the end
      EXPECT_EQ(Peak(rec.samples, 100), 0.0f);
    }
  }
}

TEST_F(AudioMixerTest, LoopWrapsWithPitchAndBackwards) {
  std::vector<float> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i);
  AudioMixer mixer(AudioFormat{8000, 1});
  auto fast = Voice(mixer, test::ClipOf(ramp, 1, 8000), 1, 1.5f, true);
  mixer.Mix(300);  // 450 clip frames
  // 450 less four whole loops of 100.
  EXPECT_EQ(fast->timeSamples(), 50);

  AudioMixer back(AudioFormat{8000, 1});
  auto rev = Voice(back, test::ClipOf(ramp, 1, 8000), 1, -1.0f, true);
  // Playing backwards at one frame per output frame, the voice reads 10 down to 0 and then 99.
  // After 15 steps it is at 10 - 15 = -5, which wraps to 95.
  rev->SetTimeSamples(10);
  Recorder rec;
  back.AddMixTap(rec.tap);
  back.Mix(15);
  EXPECT_FLOAT_EQ(rec.samples[0], 10.0f);
  EXPECT_FLOAT_EQ(rec.samples[10], 0.0f);
  EXPECT_FLOAT_EQ(rec.samples[11], 99.0f);  // wrapped to the end
  EXPECT_EQ(rev->timeSamples(), 95);
}

// ---------------------------------------------------------------- pause, stop, play

TEST_F(AudioMixerTest, ListenerPauseFreezesEverySourceButTheIgnoringOnes) {
  AudioMixer mixer(AudioFormat{8000, 1});
  // Both voices share this clip, yet each keeps its own position.
  auto clip = AudioClip::Create("c", 8000, 1, 8000);
  auto a = Voice(mixer, clip);
  auto ui = Voice(mixer, clip);
  ui->ignoreListenerPause = true;
  Recorder rec;
  mixer.AddMixTap(rec.tap);
  mixer.Mix(100);
  mixer.SetPaused(true);
  // Only the voice that ignores the pause moves, from 100 to 400.
  mixer.Mix(300);
  EXPECT_EQ(a->timeSamples(), 100);
  EXPECT_EQ(ui->timeSamples(), 400);
  EXPECT_TRUE(a->isPlaying());  // paused by the listener, not stopped
  mixer.SetPaused(false);
  mixer.Mix(50);
  EXPECT_EQ(a->timeSamples(), 150);
}

TEST_F(AudioMixerTest, PauseKeepsThePositionStopRewindsPlayRestarts) {
  AudioMixer mixer(AudioFormat{8000, 1});
  auto v = Voice(mixer, AudioClip::Create("c", 8000, 1, 8000));
  mixer.Mix(100);
  v->Pause();
  EXPECT_FALSE(v->isPlaying());
  // A paused voice stays in the mixer, but mixing does not move it.
  mixer.Mix(100);
  EXPECT_EQ(v->timeSamples(), 100);
  v->UnPause();
  mixer.Mix(100);
  EXPECT_EQ(v->timeSamples(), 200);
  v->Play();  // while playing: from the start
  EXPECT_EQ(v->timeSamples(), 0);
  mixer.Mix(10);
  v->Stop();
  EXPECT_EQ(v->timeSamples(), 0);
  // Half a second at 8 kHz is frame 4000. Play rewinds a voice that is playing but starts a
  // stopped one from where it was set, so 8 more frames give 4008.
  v->SetTime(0.5);  // a time set while stopped holds through Play
  v->Play();
  mixer.Mix(8);
  EXPECT_EQ(v->timeSamples(), 4008);
}

TEST_F(AudioMixerTest, DestroyedClipStopsItsSources) {
  AudioMixer mixer(AudioFormat{8000, 1});
  auto clip = AudioClip::Create("c", 8000, 1, 8000);
  auto v = Voice(mixer, clip);
  mixer.Mix(10);
  // The test and the voice still point to the clip object; it is the destroyed state, met at the
  // next mix, that stops the voice.
  clip->Destroy();
  mixer.Mix(10);
  EXPECT_FALSE(v->isPlaying());
}

// ---------------------------------------------------------------- mute, output data, taps

TEST_F(AudioMixerTest, MutedSourceAdvancesSilently) {
  AudioMixer mixer(AudioFormat{8000, 1});
  auto v = Voice(mixer, test::ClipOf(std::vector<float>(1000, 0.5f), 1, 8000));
  v->mute = true;
  Recorder rec, own;
  mixer.AddMixTap(rec.tap);
  // With false the source stays in the audible mix while its own tap also receives it.
  v->SetTap(own.tap, false);
  mixer.Mix(200);
  EXPECT_EQ(v->timeSamples(), 200);
  EXPECT_EQ(Peak(rec.samples), 0.0f);
  EXPECT_EQ(own.samples.size(), 200u);  // the tap still gets its (silent) timeline
  EXPECT_EQ(Peak(own.samples), 0.0f);
  float out[16];
  v->GetOutputData(out, 16, 0);
  EXPECT_EQ(Peak(std::vector<float>(out, out + 16)), 0.0f);
}

TEST_F(AudioMixerTest, OutputDataIsTheLastSamplesProducedOldestFirst) {
  AudioMixer mixer;  // stereo: a mono clip reaches both channels
  std::vector<float> ramp(3000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 3000.0f;
  auto v = Voice(mixer, test::ClipOf(ramp, 1, 48000), 0.5f);
  std::vector<float> out(256);
  v->GetOutputData(out.data(), out.size(), 0);
  EXPECT_EQ(Peak(out), 0.0f);  // nothing produced yet
  // The last 256 of 1500 samples are clip frames 1244 to 1499, scaled by the voice volume of 0.5.
  mixer.Mix(1500);
  for (int ch : {0, 1}) {
    v->GetOutputData(out.data(), out.size(), ch);
    for (size_t i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(out[i], 0.5f * ramp[1500 - 256 + i]) << i;
  }
  // Asking for more than was produced pads the front with zeros.
  std::vector<float> all(AudioVoice::kHistoryFrames + 4);
  v->GetOutputData(all.data(), all.size(), 1);
  EXPECT_EQ(all[0], 0.0f);
  EXPECT_FLOAT_EQ(all.back(), 0.5f * ramp[1499]);
  // The buffer still holds samples from channel 1, so a peak of 0 shows that a missing channel
  // clears it.
  v->GetOutputData(out.data(), out.size(), 2);  // no such channel
  EXPECT_EQ(Peak(out), 0.0f);
}

TEST_F(AudioMixerTest, SourceTapCanKeepTheSourceOutOfTheAudibleMix) {
  AudioMixer mixer(AudioFormat{8000, 1});
  auto v = Voice(mixer, test::ClipOf(std::vector<float>(4000, 0.25f), 1, 8000));
  Voice(mixer, test::ClipOf(std::vector<float>(4000, 0.5f), 1, 8000));
  Recorder mix;
  mixer.AddMixTap(mix.tap);
  // Held by pointer so that the recorder and its tap can be dropped halfway through the test.
  auto src = std::make_unique<Recorder>();
  // With true the source goes to the tap alone.
  v->SetTap(src->tap, true);
  mixer.Mix(100);
  EXPECT_FLOAT_EQ(mix.samples[50], 0.5f);  // only the other source is heard
  EXPECT_FLOAT_EQ(src->samples[50], 0.25f);
  src.reset();  // dropping the tap puts the source back in the mix
  mixer.Mix(100);
  // Index 150 lies in the second mix, where both sources add up: 0.25 + 0.5.
  EXPECT_FLOAT_EQ(mix.samples[150], 0.75f);
  EXPECT_TRUE(mix.continuous);
}

TEST_F(AudioMixerTest, ListenerVolumeScalesTheFinalMix) {
  AudioMixer mixer(AudioFormat{8000, 1});
  Voice(mixer, test::ClipOf(std::vector<float>(100, 0.8f), 1, 8000));
  Recorder rec;
  mixer.AddMixTap(rec.tap);
  // The mix tap sits after this volume: 0.8 x 0.25 gives 0.2.
  mixer.SetListenerVolume(0.25f);
  mixer.Mix(10);
  EXPECT_FLOAT_EQ(rec.samples[5], 0.2f);
}

// ---------------------------------------------------------------- groups

TEST_F(AudioMixerTest, GroupsApplyVolumeAndMuteDownTheTree) {
  AudioMixer mixer(AudioFormat{8000, 1});
  auto music = mixer.AddGroup("Music");
  auto quiet = mixer.AddGroup("Quiet", music.get());
  ASSERT_TRUE(music && quiet);
  EXPECT_FALSE(mixer.AddGroup("Music"));  // names are unique
  quiet->SetVolume(0.5f);
  music->SetVolumeDb(-6.0206f);  // x0.5
  auto v = Voice(mixer, test::ClipOf(std::vector<float>(8000, 0.8f), 1, 8000));
  // The voice passes through both groups, 0.5 x 0.5 = 0.25, while the other one goes straight to
  // the master. Together they give 0.2 + 0.1.
  v->SetOutputGroup(quiet);
  auto direct = Voice(mixer, test::ClipOf(std::vector<float>(8000, 0.1f), 1, 8000));
  Recorder rec;
  mixer.AddMixTap(rec.tap);
  mixer.Mix(10);
  EXPECT_NEAR(rec.samples[5], 0.8f * 0.25f + 0.1f, 1e-5);
  // Muting the parent also silences a voice routed to its child, which leaves only the direct
  // voice at 0.1.
  music->SetMute(true);
  mixer.Mix(10);
  EXPECT_NEAR(rec.samples[15], 0.1f, 1e-6);
  // A removed group's sources play through the master; its children move up.
  auto child = mixer.AddGroup("Child", music.get());
  ASSERT_TRUE(mixer.RemoveGroup("Music"));
  EXPECT_EQ(child->parent(), mixer.master().get());
  EXPECT_FALSE(music->attached());
  // The test still holds the removed group, which is detached and still muted. Routing to it acts
  // as routing to the master, without its gain or mute: 0.8 + 0.1.
  v->SetOutputGroup(music);
  mixer.Mix(10);
  EXPECT_NEAR(rec.samples[25], 0.9f, 1e-6);
}

TEST_F(AudioMixerTest, GroupsAsDataAreCheckedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    std::vector<MixerGroupDesc> groups;
    const char* error;
  };
  // Fields are name, parent, volume in decibels, mute and normalizing. A parent has to be known
  // when its child is read, from earlier in the list or from the mixer. The cycle row relies on
  // the second: it puts Playback under Normalized, which the valid setup below has already made
  // Playback's child.
  const std::vector<Case> bad = {
      {"unnamed", {{"", "", 0, false, {}}}, "without a name"},
      {"duplicate", {{"A", "", 0, false, {}}, {"A", "", 0, false, {}}}, "listed twice"},
      {"unknown parent", {{"A", "Nope", 0, false, {}}}, "unknown parent 'Nope'"},
      {"parent after child", {{"B", "A", 0, false, {}}, {"A", "", 0, false, {}}}, "unknown parent 'A'"},
      {"own parent", {{"A", "A", 0, false, {}}}, "its own parent"},
      {"cycle", {{"Playback", "Normalized", 0, false, {}}}, "its own ancestor"},
  };
  AudioMixer mixer;
  NormalizeSettings norm;
  norm.enabled = true;
  std::string err;
  // This valid setup must come before the bad rows, since they check that its three groups are
  // left in place.
  ASSERT_TRUE(mixer.Configure({{"Playback", "", -6, false, {}},
                               {"Normalized", "Playback", 0, false, norm},
                               {"Muted", "", 0, true, {}}},
                              &err))
      << err;
  // -6 dB is 10 to the power -6/20, about 0.501.
  EXPECT_NEAR(mixer.FindGroup("Playback")->volume(), 0.501f, 1e-3);
  EXPECT_EQ(mixer.FindGroup("Normalized")->parent(), mixer.FindGroup("Playback").get());
  EXPECT_TRUE(mixer.FindGroup("Normalized")->normalize().enabled);
  EXPECT_TRUE(mixer.FindGroup("Muted")->mute());
  for (auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(mixer.Configure(c.groups, &err));
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
    // A refused list adds no group and removes none; the master is not counted.
    EXPECT_EQ(mixer.groups().size(), 3u);
  }
}

TEST_F(AudioMixerTest, NormalizingStageRaisesQuietAudioWithoutBoostingSilence) {
  AudioMixer mixer;
  NormalizeSettings n;
  n.enabled = true;
  n.targetLevel = 0.9f;
  struct Case {
    float amplitude;
    float lo, hi;  // peak of the last half second
  };
  // A quiet sine is raised to near the target, one already at the target stays there, and silence
  // stays exactly 0.
  for (Case c : {Case{0.1f, 0.8f, 0.95f}, Case{0.9f, 0.8f, 0.95f}, Case{0.0f, 0.0f, 0.0f}}) {
    SCOPED_TRACE(c.amplitude);
    AudioMixer m;
    auto g = m.AddGroup("Norm");
    g->SetNormalize(n);
    auto v = Voice(m, test::ClipOf(test::Sine(440, 48000, 96000, c.amplitude), 1, 48000));
    // Only what is routed to the group gets normalized.
    v->SetOutputGroup(g);
    Recorder rec;
    m.AddMixTap(rec.tap);
    m.Mix(96000);
    // Half of the stereo samples is frame 48000, which leaves the stage one second to settle
    // before the peak is taken.
    float peak = Peak(rec.samples, rec.samples.size() / 2);
    EXPECT_GE(peak, c.lo);
    EXPECT_LE(peak, c.hi);
  }
}

// ---------------------------------------------------------------- the low-pass

TEST_F(AudioMixerTest, LowPassPassesLowsAndCutsHighs) {
  struct Case {
    double hz;
    bool enabled;
    bool bypass;
    float lo, hi;  // output peak over input peak
  };
  // At 10 kHz each sample moves 5/24 of a turn, so the sine passes through 24 phases with its
  // crest among them. The sampled peak is therefore the full 0.5, and the rows without filtering
  // can expect a ratio close to 1.
  const Case cases[] = {
      {100, true, false, 0.95f, 1.05f},   // well under the cutoff
      {1000, true, false, 0.95f, 1.05f},  // at the cutoff with Q 1: about unity
      {10000, true, false, 0.0f, 0.02f},  // far above: -40 dB or more
      {10000, false, false, 0.99f, 1.01f},
      {10000, true, true, 0.99f, 1.01f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.hz);
    AudioMixer mixer;
    auto v = Voice(mixer, test::ClipOf(test::Sine(c.hz, 48000, 48000, 0.5f, 2), 2, 48000));
    auto lp = std::make_shared<LowPassFilter>(1000.0f);
    lp->SetEnabled(c.enabled);
    v->AddFilter(lp);
    // Bypass skips the filter although the filter itself is enabled.
    v->bypassEffects = c.bypass;
    Recorder rec;
    mixer.AddMixTap(rec.tap);
    mixer.Mix(24000);
    // Measured from frame 12000 on, after the filter's start-up has died away, and divided by the
    // input amplitude.
    float ratio = Peak(rec.samples, rec.samples.size() / 2) / 0.5f;
    EXPECT_GE(ratio, c.lo);
    EXPECT_LE(ratio, c.hi);
  }
}

// ---------------------------------------------------------------- devices

TEST_F(AudioMixerTest, WavDeviceRecordsExactlyTheMix) {
  std::string dir = test::TempDir("device");
  std::string path = dir + "/out.wav";
  std::string err;
  std::vector<float> heard;
  {
    AudioMixer mixer;
    auto dev = WavFileAudioDevice::Open(path, 48000, 2, &err);
    ASSERT_TRUE(dev) << err;
    mixer.SetDevice(std::move(dev));
    Voice(mixer, test::ClipOf(test::Sine(440, 48000, 48000, 0.5f, 2), 2, 48000));
    Recorder rec;
    mixer.AddMixTap(rec.tap);
    // 90 steps of 800 frames. The clip covers 48000 of the 72000, and the silence after it has to
    // be recorded as well.
    for (int f = 0; f < 90; ++f) mixer.Advance(1.0 / 60);  // 1.5 s, past the clip's end
    EXPECT_EQ(mixer.device().framesWritten(), 72000);
    EXPECT_FALSE(std::filesystem::exists(path));  // only a finished file takes the name
    // Closing finishes the file under its real name, so this has to come before the read below.
    mixer.device().Close();
    // Copied out because the recorder ends with this block.
    heard = rec.samples;
  }
  wav::WavData w;
  ASSERT_TRUE(wav::ReadFile(path, &w, &err)) << err;
  EXPECT_EQ(w.sampleRate, 48000);
  EXPECT_EQ(w.channels, 2);
  ASSERT_EQ(w.samples.size(), heard.size());
  // The step of 7 is odd, so it visits both channels. The tolerance is one 16-bit step.
  for (size_t i = 0; i < heard.size(); i += 7) ASSERT_NEAR(w.samples[i], heard[i], 1.0f / 32767) << i;
  EXPECT_EQ(std::filesystem::directory_iterator(dir)->path().filename(), "out.wav");  // no temp left
  std::filesystem::remove_all(dir);

  // The directory in this path does not exist, so opening fails.
  EXPECT_FALSE(WavFileAudioDevice::Open("/proc/nope/out.wav", 48000, 2, &err));
  EXPECT_FALSE(WavFileAudioDevice::Open(path, 48000, 0, &err));
}

TEST_F(AudioMixerTest, FormatIsConfigurableWithinBounds) {
  AudioMixer mixer;
  EXPECT_EQ(mixer.sampleRate(), 48000);
  EXPECT_EQ(mixer.channels(), 2);
  std::string err;
  EXPECT_TRUE(mixer.SetFormat({44100, 1}, &err));
  // Advance returns the number of frames it mixed, here one second at the new rate.
  EXPECT_EQ(mixer.Advance(1.0), 44100);
  EXPECT_FALSE(mixer.SetFormat({1000, 2}, &err));
  EXPECT_FALSE(mixer.SetFormat({48000, 0}, &err));
  // Refused formats leave the last accepted one in force.
  EXPECT_EQ(mixer.sampleRate(), 44100);
  EXPECT_EQ(mixer.Advance(-1.0), 0);
  // NaN counts as no time, like a negative step, so neither moves the clock.
  EXPECT_EQ(mixer.Advance(std::nan("")), 0);
}

}  // namespace
