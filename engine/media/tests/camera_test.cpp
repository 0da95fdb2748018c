/*
 * Tests the camera service, its file cameras and the controller that switches between them,
 * against media generated once for the suite. Each test steps its own engine by hand in frames of
 * 0.1 s, while decoding runs on a worker in real time, so the waits need both a count of frames
 * and some wall-clock time. Start results come through callbacks during later frames, which is why
 * the tests store them in an optional and pump until it is filled.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "engine/core/engine.h"
#include "engine/core/files.h"
#include "engine/device/permissions.h"
#include "engine/media/camera_device.h"
#include "engine/media/tests/media_test_util.h"
#include "engine/render/image_codec.h"

using namespace zv;
using namespace zv::media;
using namespace zv::media::testing;

namespace {

// The clip and images are static and shared by the tests, while the engine is a plain member: the
// framework builds a new fixture for each test, so cameras added in one do not reach the next.
class CameraTest : public ::testing::Test {
 protected:
  // Uses a temporary engine to record the clip, as no fixture object exists yet. The 96 by 64 size
  // and the 1 s length are relied on by the tests below.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    Engine e;
    clip_ = RecordSynthetic(e, dir_->path(), 96, 64, 30, 1.0, 0, 0).path;
    // Three PNG frames of different greys: an image sequence.
    for (int i = 0; i < 3; ++i) {
      auto tex = Texture::Create(40, 30);
      // Only red varies: 50 + 80 * i gives 50, 130 and 210, far enough apart to tell the images
      // apart after decoding.
      tex->Fill(Color::FromBytes(uint8_t(50 + 80 * i), 0, 0, 255));
      tex->Apply();
      std::vector<uint8_t> png;
      std::string err;
      ASSERT_TRUE(EncodeTexturePng(*tex, png, err)) << err;
      char name[32];
      // Gives seq_000.png to seq_002.png, matching the pattern the sequence test opens.
      std::snprintf(name, sizeof name, "seq_%03d.png", i);
      files::WriteAtomic(*dir_ / name, png);
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  CameraService& cams() { return engine.Service<CameraService>(); }
  // Runs frames of 0.1 s until `done` or the wall-clock limit; returns the frames run.
  int Frames(const std::function<bool()>& done, int limit = 300) {
    int n = 0;
    PumpUntil(engine, [&] { return done() || ++n > limit; }, 20, 0.1);
    return n;
  }

  // Frames of 0.1 s with a pause each, so the decoding thread keeps up as in real time.
  void RunFrames(int n) {
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      engine.Frame(0.1);
    }
  }

  static TempDir* dir_;
  static std::string clip_;
  Engine engine;
};
TempDir* CameraTest::dir_ = nullptr;
std::string CameraTest::clip_;

}  // namespace

TEST_F(CameraTest, FileCameraStartsOnItsFirstFrameAndKeepsDelivering) {
  FileCameraConfig c;
  c.path = clip_;
  auto cam = cams().AddFileCamera(c);
  // An empty optional means no answer yet, which a plain bool could not tell from a failed start.
  std::optional<bool> ok;
  TexturePtr preview;
  cam->Start([&](bool r, const TexturePtr& t) {
    ok = r;
    preview = t;
  });
  EXPECT_FALSE(ok) << "never inside the call";
  Frames([&] { return ok.has_value(); });
  ASSERT_EQ(ok, std::optional<bool>(true));
  EXPECT_TRUE(cam->isRunning());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview, cam->previewTexture());
  EXPECT_EQ(preview->width(), 96);
  EXPECT_EQ(preview->height(), 64);
  // Frames keep arriving past the 1 s clip: it loops at its own rate.
  int64_t before = cam->framesDelivered();
  int updates = 0;
  // Added with no frame run since before was read, so the handler's count and the difference in
  // framesDelivered must agree exactly.
  cam->onFrame.Add([&](CameraDevice&) { ++updates; });
  // Decoding runs on a worker: on a loaded machine it may need more real time than frames.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // 25 frames of 0.1 s are 2.5 s of engine time, more than twice the clip's length, so delivery
  // has to continue past its end.
  RunFrames(25);
  while (cam->framesDelivered() - before < 20 && std::chrono::steady_clock::now() < until) RunFrames(1);
  EXPECT_GE(cam->framesDelivered() - before, 20);
  EXPECT_EQ(updates, cam->framesDelivered() - before);
  // A start on a running camera completes at once (next frame).
  std::optional<bool> again;
  cam->Start([&](bool r, const TexturePtr&) { again = r; });
  // A single frame, without pumping: the second start must be answered in it.
  engine.Frame(0.1);
  EXPECT_EQ(again, std::optional<bool>(true));
  cam->Stop();
  EXPECT_FALSE(cam->isRunning());
  EXPECT_FALSE(cam->previewTexture());
}

TEST_F(CameraTest, ImageSequenceCameraCyclesThroughItsFrames) {
  FileCameraConfig c;
  c.path = *dir_ / "seq_%03d.png";
  // At 10 fps an image lasts 0.1 s, the length of one engine frame, so the 12 frames below leave
  // room for several rounds of the three images.
  c.fps = 10;
  auto cam = cams().AddFileCamera(c);
  bool started = false;
  cam->Start([&](bool r, const TexturePtr&) { started = r; });
  Frames([&] { return started; });
  ASSERT_TRUE(started);
  std::set<int> reds;
  for (int i = 0; i < 12; ++i) {
    RunFrames(1);
    // Dividing by 10 turns reds of 50, 130 and 210 into 5, 13 and 21. Comparing the whole set
    // catches a missing image as well as an unexpected colour.
    reds.insert(cam->previewTexture()->GetPixel32(5, 5).r / 10);
  }
  EXPECT_EQ(reds, (std::set<int>{5, 13, 21}));
}

// Runs each spec on an emptied service and checks the outcome, the running state and the earliest
// time of the answer. A delay holds back failures as well as successes, and without one the answer
// still takes at least a frame of 0.1 s.
TEST_F(CameraTest, StartDelayAndStartFailureFollowTheConfiguration) {
  struct Case {
    const char* spec;
    bool ok;
    double notBefore;  // unscaled seconds after the start call
  };
  const Case cases[] = {
      {"rear=CLIP", true, 0.1},
      {"rear=CLIP,delay=1", true, 1.0},
      {"rear=CLIP,fail=device busy", false, 0.1},
      {"rear=CLIP,fail=device busy,delay=0.5", false, 0.5},
      {"rear=/nonexistent/clip.mp4", false, 0.1},
  };
  for (const auto& c : cases) {
    cams().Clear();
    std::string spec = c.spec;
    // CLIP stands for the generated file, whose path is known only at run time; the last case has
    // none and names a file that does not exist.
    if (auto p = spec.find("CLIP"); p != std::string::npos) spec.replace(p, 4, clip_);
    std::string err;
    // Configure accepts the missing file too: that error is expected from the start callback.
    ASSERT_TRUE(cams().Configure(spec, &err)) << err;
    auto cam = cams().devices().at(0);
    std::optional<bool> ok;
    double asked = engine.time().unscaledTime, answered = -1;
    cam->Start([&](bool r, const TexturePtr&) {
      ok = r;
      answered = engine.time().unscaledTime;
    });
    Frames([&] { return ok.has_value(); });
    ASSERT_TRUE(ok.has_value()) << c.spec;
    EXPECT_EQ(*ok, c.ok) << c.spec;
    EXPECT_EQ(cam->isRunning(), c.ok) << c.spec;
    // The small tolerance absorbs rounding in the summed frame times.
    EXPECT_GE(answered - asked, c.notBefore - 1e-6) << c.spec;
  }
}

TEST_F(CameraTest, ConfigurationIsParsedOrRefusedWholesale) {
  std::string err;
  ASSERT_TRUE(cams().Configure("front=a.mp4,flash,fps=12,name=Selfie; rear=b.mp4", &err)) << err;
  ASSERT_EQ(cams().devices().size(), 2u);
  // The configured fps is read through the file camera's own type.
  auto* front = dynamic_cast<FileCameraDevice*>(cams().devices()[0].get());
  ASSERT_TRUE(front);
  EXPECT_TRUE(front->isFrontFacing());
  EXPECT_TRUE(front->hasFlash());
  EXPECT_EQ(front->name(), "Selfie");
  EXPECT_EQ(front->config().fps, 12);
  EXPECT_FALSE(cams().devices()[1]->isFrontFacing());
  EXPECT_FALSE(cams().devices()[1]->SetFlash(true)) << "no flash on that one";
  EXPECT_TRUE(front->SetFlash(true));
  EXPECT_TRUE(front->flashOn());
  // Each bad entry follows a valid one. Applying just the valid part would leave one device, so a
  // count of 2 shows that the earlier configuration was kept whole.
  for (const char* bad : {"side=a.mp4", "front=", "front=a.mp4,fps=0", "front=a.mp4,zoom", "front a.mp4",
                          "front=a.mp4,delay=-1"}) {
    EXPECT_FALSE(cams().Configure(std::string("rear=ok.mp4;") + bad, &err)) << bad;
    EXPECT_EQ(cams().devices().size(), 2u) << bad;
  }
}

// Covers one camera first, where a front request falls back to the rear and a switch reports
// false, then adds a front camera and queues two switches at once.
TEST_F(CameraTest, ControllerSelectsWithFallbackAndSwitchesFacing) {
  FileCameraConfig rear;
  rear.path = clip_;
  rear.name = "rear";
  cams().AddFileCamera(rear);

  CameraController ctl(cams());
  EXPECT_FALSE(ctl.isSwitchSupported());
  std::optional<bool> started, switched;
  ctl.Start(true, [&](bool ok) { started = ok; });  // no front camera: the rear one
  ctl.Switch([&](bool ok) { switched = ok; });      // queued behind the start
  Frames([&] { return switched.has_value(); });
  EXPECT_EQ(started, std::optional<bool>(true));
  EXPECT_EQ(switched, std::optional<bool>(false)) << "one camera: nothing to switch to";
  EXPECT_EQ(ctl.device()->name(), "rear");
  EXPECT_TRUE(ctl.isRunning());

  FileCameraConfig front = rear;
  front.name = "front";
  front.frontFacing = true;
  // The delay keeps the first switch pending for several frames, so the second is certain to be
  // requested before the first is done.
  front.startDelay = 0.5;
  cams().AddFileCamera(front);
  ASSERT_TRUE(ctl.isSwitchSupported());
  // Each completion sees its own camera running: the second switch waits for the first.
  std::vector<std::string> order;
  // Records the state at the moment of each callback, adding "both" if the two cameras run
  // together, which the expected strings rule out.
  auto note = [&](const char* what, bool ok) {
    order.push_back(std::string(what) + (ok ? " ok " : " fail ") + ctl.device()->name() +
                    (ctl.isRunning() ? " running" : "") +
                    (cams().devices()[0]->isRunning() && cams().devices()[1]->isRunning() ? " both" : ""));
  };
  ctl.Switch([&](bool ok) { note("switch1", ok); });
  ctl.Switch([&](bool ok) { note("switch2", ok); });
  Frames([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"switch1 ok front running", "switch2 ok rear running"}));
  EXPECT_EQ(ctl.device()->name(), "rear");
  EXPECT_FALSE(cams().devices()[1]->isRunning()) << "the front camera stopped";
  EXPECT_FALSE(ctl.isFrontFacing());
}

TEST_F(CameraTest, PermissionComesFromThePermissionService) {
  ASSERT_TRUE(engine.Service<PermissionService>().Configure("android.permission.CAMERA=refused"));
  std::optional<bool> granted;
  cams().RequestPermission([&](bool g) { granted = g; });
  // One frame is enough for the answer to arrive.
  engine.Frame(0.1);
  EXPECT_EQ(granted, std::optional<bool>(false));
}

TEST_F(CameraTest, V4l2CameraDeliversFramesWhereTheMachineHasOne) {
  // Depends on the machine's hardware, so it is skipped where the probe finds no device.
  if (cams().ProbeV4l2() == 0) GTEST_SKIP() << "no video device on this machine";
  auto cam = cams().devices().front();
  std::optional<bool> ok;
  cam->Start([&](bool r, const TexturePtr&) { ok = r; });
  Frames([&] { return ok.has_value(); }, 100);
  ASSERT_EQ(ok, std::optional<bool>(true));
  // The size depends on the device, so the test asks just for a width above zero.
  EXPECT_GT(cam->previewTexture()->width(), 0);
}
