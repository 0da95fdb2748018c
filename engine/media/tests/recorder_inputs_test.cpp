/*
 * Records scenes through the recorder's camera, audio and session inputs, then decodes or probes
 * the finished file to see what arrived. Engine frames drive everything: they advance the recorder
 * clock, run the components and let the inputs hand over pictures and sound. The sync test lets a
 * component flash the camera and play a click together, and looks for both moments in the file. In
 * each recording the frames run first, then the recording is finished, and the file is opened
 * after the result has come back.
 */
#include <gtest/gtest.h>

#include "engine/audio/audio_clip.h"
#include "engine/audio/audio_source.h"
#include "engine/audio/audio_system.h"
#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/media/recorder_inputs.h"
#include "engine/media/tests/media_test_util.h"
#include "engine/media/video_decoder.h"
#include "engine/render/camera.h"
#include "engine/render/render_system.h"

using namespace zv;
using namespace zv::media;
using namespace zv::media::testing;

namespace {

// Differs from the 96x64 recording of the sync test, so the camera there is not simply recorded at
// screen size. The session test expects exactly this size in its file.
EngineConfig SmallScreen() {
  EngineConfig c;
  c.screenWidth = 64;
  c.screenHeight = 48;
  return c;
}

// Every 2 s of the recorder clock a click plays and the camera clears to white for one video
// frame's time (the engine runs faster than the recording, so one engine frame may be skipped).
class Clapper : public Component {
 public:
  // These three are borrowed and must be set before the first frame, because Update uses them
  // without a check. The test keeps its recorder handle while frames run, also during the final
  // wait.
  Camera* camera = nullptr;
  AudioSource* source = nullptr;
  Mp4Recorder* recorder = nullptr;
  int claps = 0;
  // Negative means no clap yet, which keeps the camera black.
  double lastClap = -1;

 protected:
  void Update() override {
    double t = recorder->clock().Seconds();
    // The due time comes from the count, not from the last clap, so a late frame does not push
    // later claps back. Due times are 0, 2, 4, 6 and 8 s, which makes five claps in just under 10
    // s.
    if (t >= claps * 2.0) {
      lastClap = t;
      ++claps;
      source->Stop();
      source->Play();
    }
    // At 60 engine frames a second this holds for the clap frame and the next one. The frame after
    // that is 1/30 s later, and the small margin keeps rounding from letting it in as well.
    bool white = lastClap >= 0 && t - lastClap < 1.0 / 30 - 1e-9;
    camera->backgroundColor = white ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};
  }
};

struct Onsets {
  std::vector<double> white, clicks;
};

// Returns the times at which the picture turns white and at which a click begins. If the file
// cannot be opened both lists are empty, and a decoding error ends the loop early, so callers have
// to check the counts.
Onsets FindOnsets(const std::string& path, int rate) {
  Onsets o;
  DecoderOptions d;
  d.audioRate = rate;
  d.audioChannels = 1;
  auto dec = VideoDecoder::Open(path, d);
  if (!dec) return o;
  bool wasWhite = false;
  double lastLoud = -1;
  for (auto r = dec->Next(); r == VideoDecoder::Result::Video || r == VideoDecoder::Result::Audio; r = dec->Next()) {
    if (r == VideoDecoder::Result::Video) {
      const auto& f = dec->frame();
      double sum = 0;
      for (size_t i = 0; i < f.size(); i += 4) sum += f[i];
      // Averages the first channel of the four-byte pixels; a mean above 200 counts as white even
      // after lossy coding. Only the change from dark to white is stored, so a flash lasting
      // several frames counts once.
      bool white = sum / double(f.size() / 4) > 200;
      if (white && !wasWhite) o.white.push_back(dec->frameTime());
      wasWhite = white;
    } else {
      const auto& a = dec->audio();
      for (size_t i = 0; i < a.size(); ++i) {
        double ts = dec->audioTime() + double(i) / rate;
        if (std::abs(a[i]) > 0.2) {
          // A click swings through zero many times, so a loud sample starts a new one only after
          // more than 0.5 s without another. Clicks last 10 ms and come 2 s apart, well on either
          // side of that limit.
          if (lastLoud < 0 || ts - lastLoud > 0.5) o.clicks.push_back(ts);
          lastLoud = ts;
        }
      }
    }
  }
  return o;
}

}  // namespace

// The whole path of a moment: a scene camera rendered at the recording's size and what the
// listener hears, through the engine's frame phases.
TEST(RecorderInputsTest, CameraAndListenerInputsStayInSync) {
  TempDir dir;
  Engine e(SmallScreen());
  e.Service<RenderService>();
  auto& audio = e.Service<AudioSystem>();
  // The recording takes over the mixer's own rate and channel count, so its settings match what
  // the listener input delivers.
  const int rate = audio.outputSampleRate();

  RecorderOptions o;
  o.settings.width = 96;
  o.settings.height = 64;
  o.settings.sampleRate = rate;
  o.settings.channels = audio.outputChannels();
  o.settings.bitrate = 500000;
  o.folder = dir.path();
  o.waitWhenBehind = true;
  auto rec = Mp4Recorder::Create(e, o);
  ASSERT_TRUE(rec);

  auto* camObj = e.CreateObject("RecordCamera");
  auto* cam = camObj->AddComponent<Camera>();
  auto* listener = e.CreateObject("Listener")->AddComponent<AudioListener>();
  auto* src = e.CreateObject("Click")->AddComponent<AudioSource>();
  src->SetPlayOnAwake(false);
  auto clip = AudioClip::Create("click", size_t(rate / 100), 1, rate);
  std::vector<float> click(size_t(rate / 100));
  // A square wave that flips every 24 samples. At 48000 Hz the clip has 480 samples, or 10 ms, of
  // a 1 kHz tone, loud enough for the 0.2 threshold in FindOnsets.
  for (size_t i = 0; i < click.size(); ++i) click[i] = (i / 24) % 2 ? 0.8f : -0.8f;
  clip->SetData(click.data(), click.size(), 0);
  src->SetClip(clip);
  auto* clapper = camObj->AddComponent<Clapper>();
  clapper->camera = cam;
  clapper->source = src;
  clapper->recorder = rec.get();

  auto camIn = std::make_unique<CameraInput>(rec, cam);
  auto audIn = AudioInput::FromListener(rec, *listener);
  for (int i = 0; i < 599; ++i) e.Frame(1.0 / 60);  // clock times 1/60 .. 9.983 s
  // 599 engine frames give 300 video frames, about one for every two. The counter must be read
  // before the input is released on the next line.
  EXPECT_EQ(camIn->framesCommitted(), 300);
  camIn.reset();
  audIn.reset();
  RecordResult r;
  bool done = false;
  rec->Finish([&](const RecordResult& res) {
    r = res;
    done = true;
  });
  ASSERT_TRUE(PumpUntil(e, [&] { return done; }));
  ASSERT_TRUE(r.ok()) << r.status.message;
  // The allowance is one video frame's worth of sound, 1600 samples at 48000 Hz.
  EXPECT_NEAR(double(r.audioSamples), 10.0 * rate, rate / 30.0);

  auto on = FindOnsets(r.path, rate);
  ASSERT_EQ(on.white.size(), 5u);
  ASSERT_EQ(on.clicks.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // The first clap comes at 1/60 s rather than 0, so white frames are allowed to lie one video
    // frame from the even second.
    EXPECT_NEAR(on.white[i], 2.0 * i, 1.0 / 30) << i;
    EXPECT_LT(std::abs(on.clicks[i] - on.white[i]), 1.0 / 30) << "clap " << i;
  }
}

TEST(RecorderInputsTest, SourceInputCanRecordWhatNobodyHears) {
  TempDir dir;
  Engine e(SmallScreen());
  auto& audio = e.Service<AudioSystem>();
  const int rate = audio.outputSampleRate();
  RecorderOptions o;
  o.settings.width = 64;
  o.settings.height = 48;
  o.settings.sampleRate = rate;
  o.settings.channels = 1;
  o.folder = dir.path();
  o.waitWhenBehind = true;
  auto rec = Mp4Recorder::Create(e, o);
  auto* src = e.CreateObject("Mic")->AddComponent<AudioSource>();
  auto clip = AudioClip::Create("tone", size_t(rate), 1, rate);
  std::vector<float> tone(static_cast<size_t>(rate));
  // 300 whole cycles fit into the one-second clip, so the loop joins without a jump.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2 * M_PI * 300 * double(i) / rate));
  clip->SetData(tone.data(), tone.size(), 0);
  src->SetClip(clip);
  src->SetLoop(true);
  src->Play();
  float heard = 0;
  auto ear = MakeAudioTap([&](const AudioBlock& b) {
    // Samples are interleaved, so the peak is taken over frames times channels.
    for (size_t i = 0; i < b.frames * size_t(b.channels); ++i) heard = std::max(heard, std::abs(b.samples[i]));
  });
  audio.mixer().AddMixTap(ear);
  // Attached before the first engine frame after Play(), so the tap should hear nothing of the
  // tone from the start.
  auto in = AudioInput::FromSource(rec, *src, true);
  std::vector<uint8_t> px(64 * 48 * 4, 128);
  for (int i = 0; i < 30; ++i) {
    rec->CommitFrame(px.data(), 64, 48, 64 * 4, true, rec->clock().Seconds());
    e.Frame(1.0 / 30);
  }
  EXPECT_LT(heard, 1e-4) << "kept out of the audible mix";
  EXPECT_NEAR(double(rec->audioSamplesTaken()), double(rate), rate / 30.0);
  in.reset();
  bool done = false;
  RecordResult r;
  rec->Finish([&](const RecordResult& res) {
    r = res;
    done = true;
  });
  ASSERT_TRUE(PumpUntil(e, [&] { return done; }));
  ASSERT_TRUE(r.ok());
  DecoderOptions d;
  d.video = false;
  d.audioRate = rate;
  d.audioChannels = 1;
  auto dec = VideoDecoder::Open(r.path, d);
  ASSERT_TRUE(dec);
  double sum = 0;
  size_t n = 0;
  for (auto res = dec->Next(); res == VideoDecoder::Result::Audio; res = dec->Next())
    for (float x : dec->audio()) {
      sum += double(x) * x;
      ++n;
    }
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. This shows the file holds
  // the tone at full level although the mix was silent.
  EXPECT_NEAR(std::sqrt(sum / double(n)), 0.5 / std::sqrt(2.0), 0.05);
}

TEST(RecorderInputsTest, SessionRecorderWritesTheScreenAndMixToTheGivenPath) {
  TempDir dir;
  Engine e(SmallScreen());
  e.Service<RenderService>();
  e.Service<AudioSystem>();
  std::string out = dir / "session.mp4";
  RecorderOptions o;
  o.waitWhenBehind = true;
  std::string err;
  auto session = SessionRecorder::Start(e, out, o, &err);
  ASSERT_TRUE(session) << err;
  for (int i = 0; i < 45; ++i) e.Frame(1.0 / 30);
  auto r = session->StopAndWait();
  ASSERT_TRUE(r.ok()) << r.status.message;
  EXPECT_EQ(r.path, out);
  auto probe = Probe(out);
  ASSERT_FALSE(probe.is_null());
  auto* v = StreamOf(probe, "video");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["width"], 64);
  EXPECT_EQ((*v)["height"], 48);
  EXPECT_TRUE(StreamOf(probe, "audio"));
  // 45 frames of 1/30 s make 1.5 s. ffprobe prints the duration as a string, hence the conversion.
  EXPECT_NEAR(std::atof(probe["format"]["duration"].get<std::string>().c_str()), 1.5, 0.08);
  // The exact list also proves that no temporary file stays beside the result.
  EXPECT_EQ(files::List(dir.path()), (std::vector<std::string>{"session.mp4"}));

  // This engine has had neither the render nor the audio service requested, and the session must
  // refuse to start and say why.
  Engine bare;
  EXPECT_EQ(SessionRecorder::Start(bare, dir / "x.mp4", o, &err), nullptr);
  EXPECT_FALSE(err.empty());
}
