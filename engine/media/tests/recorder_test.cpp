#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/media/mp4_encoder.h"
#include "engine/media/mp4_recorder.h"
#include "engine/media/video_decoder.h"
#include "engine/media/tests/media_test_util.h"

using namespace zv;
using namespace zv::media;
using namespace zv::media::testing;

namespace {

// With 0 channels the sample rate becomes 0 too, which gives a file without an audio track; a
// channel count without a rate is refused. Waiting is on, so a slow encoder delays the test
// instead of dropping frames.
RecorderOptions SmallOptions(const std::string& folder, int channels = 2) {
  RecorderOptions o;
  o.settings.width = 64;
  o.settings.height = 48;
  o.settings.fps = 30;
  o.settings.sampleRate = channels ? 48000 : 0;
  o.settings.channels = channels;
  o.settings.bitrate = 500000;
  o.settings.keyFrameIntervalSeconds = 1;
  o.folder = folder;
  o.waitWhenBehind = true;
  return o;
}

// Finish returns before the result exists, so this runs engine frames until the callback has
// delivered it. If the wait times out, the expectation fails and the caller gets a default result.
RecordResult FinishAndWait(Engine& e, Mp4Recorder& rec) {
  RecordResult out;
  bool done = false;
  rec.Finish([&](const RecordResult& r) {
    out = r;
    done = true;
  });
  EXPECT_FALSE(done) << "the finish must complete on the main queue, not inside the call";
  EXPECT_TRUE(PumpUntil(e, [&] { return done; }));
  return out;
}

}  // namespace

TEST(RecorderTest, WritesH264AndAacThatFfprobeReads) {
  TempDir dir;
  Engine e;
  auto clip = RecordSynthetic(e, dir.path(), 160, 120, 30, 2.0);
  ASSERT_TRUE(clip.result.ok()) << clip.result.status.message;
  // 2 s at 30 fps; with waiting on, none may be missing.
  EXPECT_EQ(clip.result.frames, 60);
  EXPECT_EQ(clip.result.droppedFrames, 0);
  EXPECT_EQ(files::Parent(clip.path), dir.path());
  EXPECT_EQ(files::Extension(clip.path), ".mp4");
  // The recording is written under a .part name, which must be gone once the final file is there.
  EXPECT_FALSE(files::Exists(clip.path + ".part"));

  auto probe = Probe(clip.path);
  ASSERT_FALSE(probe.is_null());
  auto* v = StreamOf(probe, "video");
  auto* a = StreamOf(probe, "audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ((*v)["codec_name"], "h264");
  EXPECT_EQ((*v)["pix_fmt"], "yuv420p");
  EXPECT_EQ((*v)["width"], 160);
  EXPECT_EQ((*v)["height"], 120);
  EXPECT_EQ((*v)["has_b_frames"], 0);
  EXPECT_NEAR(Rational((*v)["avg_frame_rate"]), 30.0, 0.5);
  EXPECT_NEAR(std::atof((*v)["duration"].get<std::string>().c_str()), 2.0, 0.05);
  EXPECT_EQ((*a)["codec_name"], "aac");
  EXPECT_EQ((*a)["profile"], "LC");
  // ffprobe gives the sample rate as a string but the channel count as a number, so the two
  // comparisons differ in type.
  EXPECT_EQ((*a)["sample_rate"], "48000");
  EXPECT_EQ((*a)["channels"], 2);
  EXPECT_NEAR(std::atof((*a)["duration"].get<std::string>().c_str()), 2.0, 0.05);
  EXPECT_NEAR(std::atof(probe["format"]["duration"].get<std::string>().c_str()), 2.0, 0.06);
}

// Flat colours survive the trip through the file (BT.709, limited range, as tagged).
TEST(RecorderTest, ColoursComeBackFromTheFile) {
  // The corners of the RGB cube show swapped channels or a wrong range at once; the grey and the
  // two mixed colours catch a wrong matrix or curve in between.
  const uint8_t colours[][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0},
                                {0, 0, 255}, {128, 128, 128}, {250, 200, 40}, {20, 90, 200}};
  const int w = 64, h = 32, n = int(std::size(colours));
  TempDir dir;
  Engine e;
  // No audio track, so the decoder below returns nothing but video and can be asked for an exact
  // number of frames.
  auto o = SmallOptions(dir.path(), 0);
  o.settings.width = w;
  o.settings.height = h;
  o.settings.bitrate = 4000000;
  auto rec = Mp4Recorder::Create(e, o);
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int i = 0; i < n; ++i) {
    for (size_t p = 0; p < px.size(); p += 4) {
      std::memcpy(&px[p], colours[i], 3);
      px[p + 3] = 255;
    }
    for (int k = 0; k < 3; ++k) {  // a few frames each, so the encoder settles
      rec->CommitFrame(px.data(), w, h, w * 4, true, rec->clock().Seconds());
      // Moves the clock one grid step, so every commit gets its own place in the file and decoded
      // frame f is committed frame f.
      e.Frame(1.0 / 30);
    }
  }
  auto r = FinishAndWait(e, *rec);
  ASSERT_TRUE(r.ok());
  auto probe = Probe(r.path);
  EXPECT_EQ((*StreamOf(probe, "video"))["color_space"], "bt709");
  // "tv" is ffprobe's name for limited range.
  EXPECT_EQ((*StreamOf(probe, "video"))["color_range"], "tv");
  auto dec = VideoDecoder::Open(r.path, {});
  ASSERT_TRUE(dec);
  for (int f = 0; f < n * 3; ++f) {
    ASSERT_EQ(dec->Next(), VideoDecoder::Result::Video);
    // Only the last of the three frames of a colour is compared: frames 2, 5, 8 and so on, where f
    // / 3 gives the colour's index.
    if (f % 3 != 2) continue;
    const uint8_t* c = colours[f / 3];
    // The centre pixel, row 16 and column 32. The tolerance of 6 below leaves room for YUV
    // rounding and lossy coding.
    const uint8_t* got = &dec->frame()[(size_t(h / 2) * w + w / 2) * 4];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c[k], 6) << "colour " << f / 3 << " channel " << k;
  }
}

TEST(RecorderTest, IndexIsAtTheFrontAndKeyFramesFollowTheInterval) {
  TempDir dir;
  Engine e;
  auto clip = RecordSynthetic(e, dir.path(), 64, 48, 30, 3.0, 0, 0);
  ASSERT_TRUE(clip.result.ok()) << clip.result.status.message;
  // faststart: the moov box comes before mdat.
  auto bytes = files::ReadBytes(clip.path);
  ASSERT_TRUE(bytes);
  std::string s(bytes->begin(), bytes->end());
  // Box types are stored as plain four-letter codes, so a text search over the bytes finds them.
  auto moov = s.find("moov"), mdat = s.find("mdat");
  ASSERT_NE(moov, std::string::npos);
  EXPECT_LT(moov, mdat);
  // Key frames every second (keyFrameIntervalSeconds 1 at 30 fps): frames 0, 30, 60.
  std::string keys = Shell("ffprobe -v error -select_streams v -show_entries packet=pts,flags -of csv=p=0 '" +
                         clip.path + "' | grep K | wc -l");
  // ffprobe marks key packets with a K in their flags, and the pipeline counts those lines.
  EXPECT_EQ(std::atoi(keys.c_str()), 3);
  // The probe is a temporary that lives until the end of this statement. StreamOf returns a
  // pointer into it, so comparing with null is fine but the pointer could not be kept.
  EXPECT_EQ(StreamOf(Probe(clip.path), "audio"), nullptr);
}

TEST(RecorderTest, DeclaredAudioTrackWithoutSamplesIsSilence) {
  TempDir dir;
  Engine e;
  // Declares one audio channel, but the test makes no AddAudio call. The recorder has to fill the
  // track to the length of the video itself.
  auto rec = Mp4Recorder::Create(e, SmallOptions(dir.path(), 1));
  ASSERT_TRUE(rec);
  std::vector<uint8_t> px;
  for (int i = 0; i < 45; ++i) {
    FillPattern(px, 64, 48, i, 90);
    rec->CommitFrame(px.data(), 64, 48, 64 * 4, true, rec->clock().Seconds());
    e.Frame(1.0 / 30);
  }
  auto r = FinishAndWait(e, *rec);
  ASSERT_TRUE(r.ok()) << r.status.message;
  auto probe = Probe(r.path);
  auto* a = StreamOf(probe, "audio");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["channels"], 1);
  EXPECT_NEAR(std::atof((*a)["duration"].get<std::string>().c_str()), 1.5, 0.05);

  DecoderOptions d;
  d.video = false;
  d.audioRate = 48000;
  d.audioChannels = 1;
  auto dec = VideoDecoder::Open(r.path, d);
  ASSERT_TRUE(dec);
  float peak = 0;
  size_t samples = 0;
  for (auto res = dec->Next(); res == VideoDecoder::Result::Audio; res = dec->Next()) {
    for (float x : dec->audio()) peak = std::max(peak, std::abs(x));
    samples += dec->audio().size();
  }
  // 72000 samples are expected, give or take one AAC frame of 1024.
  EXPECT_NEAR(double(samples), 1.5 * 48000, 1024);
  // Not compared with exact zero, because the sound has been through a lossy codec.
  EXPECT_LT(peak, 1e-3);
}

TEST(RecorderTest, CommitsAtMostFpsFramesASecondOnTheClock) {
  // Covers engines at a multiple of the recording rate, at the same rate, slower, and at rates
  // that do not divide evenly into 30.
  for (double engineFps : {60.0, 30.0, 144.0, 20.0, 47.0}) {
    TempDir dir;
    Engine e;
    auto rec = Mp4Recorder::Create(e, SmallOptions(dir.path(), 0));
    ASSERT_TRUE(rec);
    std::vector<uint8_t> px(64 * 48 * 4, 128);
    int frames = int(std::llround(engineFps * 3));
    for (int i = 0; i < frames; ++i) {
      double t = rec->clock().Seconds();
      // Asking does not use up the grid point: the commit right after must give the same answer.
      // The second commit at the same time must then fail, because the first one took the point.
      bool wanted = rec->WantsFrame(t);
      EXPECT_EQ(rec->CommitFrame(px.data(), 64, 48, 64 * 4, true, t), wanted);
      EXPECT_FALSE(rec->CommitFrame(px.data(), 64, 48, 64 * 4, true, t)) << "one frame per grid point";
      e.Frame(1.0 / engineFps);
    }
    // Three seconds: 90 frames, or one per engine frame when the engine is slower than the
    // recording.
    double perSecond = std::min(engineFps, 30.0);
    // At 144 fps 432 engine frames are offered and 90 taken; at 20 fps all 60 are taken.
    EXPECT_EQ(rec->committedFrames(), int64_t(perSecond * 3)) << engineFps;
    auto r = FinishAndWait(e, *rec);
    ASSERT_TRUE(r.ok()) << r.status.message;
    // Every frame sits on the 1/30 grid; slow engines leave gaps, and the file still lasts as
    // long as the recording.
    std::string pts = Shell("ffprobe -v error -select_streams v -show_entries frame=pts_time -of default=nw=1:nk=1 '" +
                            r.path + "'");
    std::istringstream in(pts);
    // Starts below zero so that a first timestamp of 0 passes the strictly-increasing check.
    double prev = -1, ts;
    int n = 0;
    while (in >> ts) {
      // A time on the grid is a whole multiple of 1/30. At 20 fps engine frames are 1.5 grid steps
      // apart, so they have to be moved onto the grid and some points stay empty.
      EXPECT_NEAR(ts * 30, std::round(ts * 30), 1e-3);
      EXPECT_GT(ts, prev);
      prev = ts;
      ++n;
    }
    EXPECT_EQ(n, rec->committedFrames());
    double dur = std::atof(Probe(r.path)["format"]["duration"].get<std::string>().c_str());
    // The last frame of a slow engine may start up to one engine frame before the end, so the
    // allowance grows with the frame time: 0.07 s at 20 fps.
    EXPECT_NEAR(dur, 3.0, 1.0 / perSecond + 0.02) << engineFps;
  }
}

TEST(RecorderTest, InvalidSettingsAreRefusedAtCreate) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(Mp4Settings&);
  };
  const Case cases[] = {
      {"odd width", [](Mp4Settings& s) { s.width = 541; }},
      {"zero height", [](Mp4Settings& s) { s.height = 0; }},
      {"huge", [](Mp4Settings& s) { s.width = 100000; }},
      {"fps 0", [](Mp4Settings& s) { s.fps = 0; }},
      {"three channels", [](Mp4Settings& s) { s.sampleRate = 48000; s.channels = 3; }},
      {"channels without rate", [](Mp4Settings& s) { s.sampleRate = 0; s.channels = 2; }},
      {"key-frame interval 0", [](Mp4Settings& s) { s.keyFrameIntervalSeconds = 0; }},
  };
  Engine e;
  TempDir dir;
  for (const auto& c : cases) {
    // Fresh valid options for every case, so the single edit is the sole reason for the refusal.
    auto o = SmallOptions(dir.path());
    c.edit(o.settings);
    std::string err;
    EXPECT_EQ(Mp4Recorder::Create(e, o, &err), nullptr) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
}

TEST(RecorderTest, ZeroFramesIsAnErrorAndLeavesNoFile) {
  TempDir dir;
  Engine e;
  auto rec = Mp4Recorder::Create(e, SmallOptions(dir.path()));
  ASSERT_TRUE(rec);
  // 0.1 s of stereo sound, 4800 frames of two samples.
  std::vector<float> pcm(4800 * 2, 0.1f);
  rec->AddAudio(pcm.data(), 4800, 2);  // audio alone does not make a video
  std::vector<uint8_t> wrongSize(32 * 48 * 4, 9);
  // 32 pixels wide where the recording is 64: refused, so it does not count as the recording's
  // first frame.
  EXPECT_FALSE(rec->CommitFrame(wrongSize.data(), 32, 48, 32 * 4, true, 0.0));
  auto r = FinishAndWait(e, *rec);
  EXPECT_EQ(r.status.error, RecordError::NoFrames);
  EXPECT_TRUE(r.path.empty());
  // Neither the final file nor a partial one may remain after the error.
  EXPECT_TRUE(files::List(dir.path()).empty());
}

TEST(RecorderTest, ReadOnlyFolderReportsAWriteError) {
  TempDir dir;
  std::string ro = dir / "ro";
  ASSERT_TRUE(files::CreateFolders(ro));
  chmod(ro.c_str(), 0555);
  // Root ignores modes: make the folder immutable instead.
  bool immutable = false;
  // Being able to create a file despite mode 0555 shows that permissions do not bind this user.
  // The trial file has to be removed before the folder becomes immutable, since afterwards it
  // could not be.
  if (int fd = open((ro + "/probe").c_str(), O_CREAT | O_WRONLY, 0644); fd >= 0) {
    close(fd);
    unlink((ro + "/probe").c_str());
    if (int dfd = open(ro.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
      int flags = 0;
      if (ioctl(dfd, FS_IOC_GETFLAGS, &flags) == 0) {
        // Added to the flags just read, so the folder's other attributes stay as they are. Setting
        // it needs a privilege and file system support, and the test is skipped where either is
        // lacking.
        flags |= FS_IMMUTABLE_FL;
        immutable = ioctl(dfd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      close(dfd);
    }
    if (!immutable) GTEST_SKIP() << "cannot make a read-only folder here";
  }
  Engine e;
  auto rec = Mp4Recorder::Create(e, SmallOptions(ro));
  // Creating the recorder succeeds even here; the write error is expected in the final result.
  ASSERT_TRUE(rec);
  std::vector<uint8_t> px(64 * 48 * 4, 200);
  for (int i = 0; i < 10; ++i) {
    rec->CommitFrame(px.data(), 64, 48, 64 * 4, true, rec->clock().Seconds());
    e.Frame(1.0 / 30);
  }
  auto r = FinishAndWait(e, *rec);
  EXPECT_EQ(r.status.error, RecordError::WriteError) << r.status.message;
  EXPECT_TRUE(r.path.empty());
  // The flag has to go before the mode is restored, because an immutable folder refuses chmod, and
  // before the temporary folder is deleted, which would otherwise fail.
  if (immutable) {
    int dfd = open(ro.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    ioctl(dfd, FS_IOC_GETFLAGS, &flags);
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(dfd, FS_IOC_SETFLAGS, &flags);
    close(dfd);
  }
  chmod(ro.c_str(), 0755);
}

TEST(RecorderTest, FullDiskIsReportedAsNoSpace) {
  // /dev/full fails every write with ENOSPC.
  if (!files::Exists("/dev/full")) GTEST_SKIP();
  // Drives the encoder directly, because the recorder picks its own file name inside a folder and
  // could not be pointed at a device.
  Mp4Encoder enc;
  Mp4Settings s;
  s.width = 64;
  s.height = 48;
  auto st = enc.Open("/dev/full", s);
  std::vector<uint8_t> px(64 * 48 * 4, 10);
  // Buffering decides whether the first failed write shows up when opening, during a frame or at
  // the finish. The first error stops the sequence and is the one checked.
  for (int i = 0; st.ok() && i < 90; ++i) st = enc.AddVideo(px.data(), 64 * 4, false, i);
  if (st.ok()) st = enc.Finish();
  EXPECT_EQ(st.error, RecordError::NoSpace) << st.message;
}

namespace {
// Holds every frame until released, to stand for an encoder that cannot keep up.
struct GateSink : FrameSink {
  // These point at locals of the test and are not owned. The mutex guards the open flag; the
  // counter is atomic because the test reads it without the lock.
  std::mutex* mu;
  std::condition_variable* cv;
  bool* open;
  std::atomic<int>* frames;
  RecordStatus Open(const std::string& path, const Mp4Settings&) override {
    // Leaves a real file at the path, so a recording through this sink has something to finish
    // with.
    return files::WriteAtomic(path, std::string("x")) ? RecordStatus::Ok()
                                                      : RecordStatus::Fail(RecordError::WriteError, "open");
  }
  RecordStatus AddVideo(const uint8_t*, int, bool, int64_t) override {
    // Blocks the thread that feeds the sink until the test opens the gate, which fills the
    // recorder's queue behind it.
    std::unique_lock lk(*mu);
    cv->wait(lk, [&] { return *open; });
    ++*frames;
    return RecordStatus::Ok();
  }
  RecordStatus AddAudio(const float*, size_t, int64_t) override { return RecordStatus::Ok(); }
  RecordStatus Finish() override { return RecordStatus::Ok(); }
};
}  // namespace

TEST(RecorderTest, DropsAndCountsFramesWhenTheEncoderFallsBehind) {
  TempDir dir;
  Engine e;
  // Declared before the recorder, so the gate outlives the sink that points at it.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> encoded{0};
  auto o = SmallOptions(dir.path(), 0);
  // Turns off the waiting that SmallOptions sets; with it the loop below would hang on the closed
  // gate.
  o.waitWhenBehind = false;
  o.queueFrames = 2;
  o.makeSink = [&] {
    auto s = std::make_unique<GateSink>();
    s->mu = &mu;
    s->cv = &cv;
    s->open = &open;
    s->frames = &encoded;
    return s;
  };
  auto rec = Mp4Recorder::Create(e, o);
  ASSERT_TRUE(rec);
  std::vector<uint8_t> px(64 * 48 * 4, 1);
  int accepted = 0;
  for (int i = 0; i < 30; ++i) {
    accepted += rec->CommitFrame(px.data(), 64, 48, 64 * 4, true, rec->clock().Seconds()) ? 1 : 0;
    e.Frame(1.0 / 30);  // must not wait for the stuck encoder
  }
  // Two queued and one in the encoder's hands; the rest dropped.
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(rec->committedFrames(), 3);
  // 30 offered minus 3 accepted.
  EXPECT_EQ(rec->droppedFrames(), 27);
  {
    // Changed under the mutex so that the sink cannot test the flag, miss the notification and
    // sleep on. The gate must also open before the finish, which otherwise could not complete.
    std::lock_guard lk(mu);
    open = true;
  }
  cv.notify_all();
  auto r = FinishAndWait(e, *rec);
  EXPECT_TRUE(r.ok()) << r.status.message;
  EXPECT_EQ(encoded.load(), 3);
  // Still the same after the finish: the queued frames reached the sink and none of them was
  // dropped late.
  EXPECT_EQ(r.droppedFrames, 27);
}

namespace {
// Writes a partial file, then fails on the third frame as a broken codec would.
struct FailingSink : FrameSink {
  int frames = 0;
  std::string path;
  RecordStatus Open(const std::string& p, const Mp4Settings&) override {
    path = p;
    // Gives the recorder a partial file to clean up, without which the empty-folder check would
    // prove nothing.
    files::WriteAtomic(p, std::string("partial"));
    return RecordStatus::Ok();
  }
  RecordStatus AddVideo(const uint8_t*, int, bool, int64_t) override {
    // The count rises before the comparison, so calls one and two succeed and the third fails.
    return ++frames < 3 ? RecordStatus::Ok() : RecordStatus::Fail(RecordError::EncoderFailure, "codec broke");
  }
  RecordStatus AddAudio(const float*, size_t, int64_t) override { return RecordStatus::Ok(); }
  // Reports success although a frame failed, so the final result must keep the earlier error.
  RecordStatus Finish() override { return RecordStatus::Ok(); }
};
}  // namespace

TEST(RecorderTest, EncoderFailureIsReportedAndThePartialFileRemoved) {
  TempDir dir;
  Engine e;
  auto o = SmallOptions(dir.path(), 0);
  o.makeSink = [] { return std::make_unique<FailingSink>(); };
  auto rec = Mp4Recorder::Create(e, o);
  std::vector<uint8_t> px(64 * 48 * 4, 1);
  for (int i = 0; i < 10; ++i) {
    // The return value is ignored because the failure happens while frames are still being
    // offered, and how many are accepted after it does not matter here.
    rec->CommitFrame(px.data(), 64, 48, 64 * 4, true, rec->clock().Seconds());
    e.Frame(1.0 / 30);
  }
  auto r = FinishAndWait(e, *rec);
  EXPECT_EQ(r.status.error, RecordError::EncoderFailure);
  // The sink's own message has to reach the caller unchanged.
  EXPECT_EQ(r.status.message, "codec broke");
  EXPECT_TRUE(files::List(dir.path()).empty());
}

TEST(RecorderTest, FinishTwiceGivesBothCallersTheSameFileAndNamesAreUnique) {
  TempDir dir;
  Engine e;
  auto a = Mp4Recorder::Create(e, SmallOptions(dir.path(), 0));
  auto b = Mp4Recorder::Create(e, SmallOptions(dir.path(), 0));
  ASSERT_TRUE(a && b);
  // Both recorders were made in the same folder one right after the other, so a name built from
  // the time in seconds alone would clash.
  EXPECT_NE(a->path(), b->path());
  std::vector<uint8_t> px(64 * 48 * 4, 50);
  for (int i = 0; i < 5; ++i) {
    a->CommitFrame(px.data(), 64, 48, 64 * 4, true, a->clock().Seconds());
    e.Frame(1.0 / 30);
  }
  std::vector<RecordResult> got;
  a->Finish([&](const RecordResult& r) { got.push_back(r); });
  // Called before any engine frame has run, so the first finish has not been reported yet and both
  // callbacks must be kept.
  a->Finish([&](const RecordResult& r) { got.push_back(r); });
  ASSERT_TRUE(PumpUntil(e, [&] { return got.size() == 2; }));
  a->Finish([&](const RecordResult& r) { got.push_back(r); });  // after the end: same answer
  ASSERT_TRUE(PumpUntil(e, [&] { return got.size() == 3; }));
  for (auto& r : got) {
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.path, a->path());
  }
  // 99 s lies far beyond the last grid point used, so the refusal comes from the finish and not
  // from the frame rate limit.
  EXPECT_FALSE(a->CommitFrame(px.data(), 64, 48, 64 * 4, true, 99.0)) << "no frames after finishing";
  // b is dropped unfinished: its partial file goes with it.
  std::string bPath = b->path();
  b.reset();
  EXPECT_FALSE(files::Exists(bPath));
  EXPECT_FALSE(files::Exists(bPath + ".part"));
}

// A white frame and a click together every 2 s for 30 s, with uneven engine frames: in the file,
// each click starts within one video frame of its white frame.
TEST(RecorderTest, ClapperStaysInSyncForThirtySeconds) {
  TempDir dir;
  Engine e;
  const int rate = 48000, fps = 30, w = 32, h = 32;
  auto o = SmallOptions(dir.path(), 1);
  o.settings.width = w;
  o.settings.height = h;
  auto rec = Mp4Recorder::Create(e, o);
  ASSERT_TRUE(rec);
  // A fixed seed keeps the uneven steps the same from run to run. Steps of 8 to 30 ms stay below
  // the 33.3 ms of a video frame, so no grid point is passed over.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(0.008, 0.030);
  std::vector<uint8_t> white(w * h * 4, 255), black(w * h * 4, 0);
  // Makes the black frame opaque; the white one already is, with 255 in every byte.
  for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  std::vector<float> pcm;
  int64_t sampleClock = 0;   // samples produced so far by the "mixer"
  int64_t clickAt = -1;      // the sample where the current click starts
  int nextClap = 0;
  std::vector<double> clapTimes;
  // Claps fall due at 0, 2, up to 28 s, so the loop produces 15 of them.
  while (rec->clock().Seconds() < 30.0) {
    double t = rec->clock().Seconds();
    bool clap = t >= nextClap * 2.0;
    if (clap) {
      clapTimes.push_back(t);
      // Set before the frame advances the clock. sampleClock still stands at time t, so the click
      // begins at the same moment as the white picture.
      clickAt = sampleClock;  // the click plays from this frame's audio on
      ++nextClap;
    }
    // White is offered in a single engine frame per clap, so that frame must be wanted. It is,
    // because 2 s is exactly 60 grid steps: the first frame at or past the due time is also the
    // first to reach that grid point.
    if (rec->WantsFrame(t)) rec->CommitFrame((clap ? white : black).data(), w, h, w * 4, true, t);
    double dt = jitter(rng);
    e.Frame(dt);
    // The audio of this frame's interval, as the mixer would produce it.
    int64_t upto = int64_t(std::floor(rec->clock().Seconds() * rate));
    size_t n = size_t(upto - sampleClock);
    pcm.assign(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
      int64_t s = sampleClock + int64_t(i);
      // Works with absolute sample positions because a click can cross blocks: after an 8 ms step
      // 384 of its 480 samples go into one block and 96 into the next.
      if (clickAt >= 0 && s >= clickAt && s < clickAt + rate / 100) pcm[i] = ((s - clickAt) / 24) % 2 ? 0.8f : -0.8f;
    }
    rec->AddAudio(pcm.data(), n, 1);
    sampleClock = upto;
  }
  auto r = FinishAndWait(e, *rec);
  ASSERT_TRUE(r.ok()) << r.status.message;
  EXPECT_EQ(r.droppedFrames, 0);

  DecoderOptions d;
  d.audioRate = rate;
  d.audioChannels = 1;
  auto dec = VideoDecoder::Open(r.path, d);
  ASSERT_TRUE(dec);
  std::vector<double> whiteTimes, clickTimes;
  bool wasWhite = false;
  double lastLoud = -1;
  for (auto res = dec->Next(); res != VideoDecoder::Result::End; res = dec->Next()) {
    // A decoding error must not pass for the end of the file, which would just leave fewer claps
    // to compare.
    ASSERT_NE(res, VideoDecoder::Result::Error) << dec->error();
    if (res == VideoDecoder::Result::Video) {
      const auto& f = dec->frame();
      double sum = 0;
      for (size_t i = 0; i < f.size(); i += 4) sum += f[i];
      bool isWhite = sum / (f.size() / 4) > 200;
      if (isWhite && !wasWhite) whiteTimes.push_back(dec->frameTime());
      wasWhite = isWhite;
    } else {
      const auto& a = dec->audio();
      for (size_t i = 0; i < a.size(); ++i) {
        double ts = dec->audioTime() + double(i) / rate;
        if (std::abs(a[i]) > 0.2) {
          // One entry per click: further loud samples within 0.5 s belong to the same one.
          if (lastLoud < 0 || ts - lastLoud > 0.5) clickTimes.push_back(ts);
          lastLoud = ts;
        }
      }
    }
  }
  // Asserted rather than expected, because the loop below indexes both lists up to 15.
  ASSERT_EQ(whiteTimes.size(), 15u);
  ASSERT_EQ(clickTimes.size(), 15u);
  double worst = 0;
  for (size_t i = 0; i < 15; ++i) {
    double off = std::abs(clickTimes[i] - whiteTimes[i]);
    worst = std::max(worst, off);
    // The picture sits on the 1/30 grid while the click keeps its real time. A clap at 2.020 s
    // gives a white frame at 2.000 and a click at 2.020, an offset of 20 ms. The longest step of
    // 30 ms keeps this under the 33.3 ms limit.
    EXPECT_LT(off, 1.0 / fps) << "clap " << i << " white " << whiteTimes[i] << " click " << clickTimes[i];
  }
  // Puts the largest offset, cut to whole milliseconds, into the test report, so a slow loss of
  // sync is visible before the limit is reached.
  RecordProperty("worst_offset_ms", int(worst * 1000));
}
