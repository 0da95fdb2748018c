#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/media/camera_device.h"
#include "engine/media/face_tracking.h"
#include "engine/media/tests/face_painter.h"
#include "engine/media/tests/media_test_util.h"

using namespace zv;
using namespace zv::media;
using namespace zv::media::testing;

namespace {

// 1 s of a painted face, then 1 s of the empty background, as a camera clip.
std::string FaceClip(Engine& e, const std::string& folder) {
  const int w = 320, h = 400;
  RecorderOptions o;
  o.settings.width = w;
  o.settings.height = h;
  o.settings.bitrate = 2000000;
  o.settings.keyFrameIntervalSeconds = 1;
  o.folder = folder;
  o.waitWhenBehind = true;
  auto rec = Mp4Recorder::Create(e, o);
  auto face = Background(w, h), blank = Background(w, h);
  PaintFace(face, w, h, 130, 140, 70);
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int f = 0; f < 60; ++f) {
    const auto& src = f < 30 ? face : blank;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      rgba[i * 4] = src[i * 3];
      rgba[i * 4 + 1] = src[i * 3 + 1];
      rgba[i * 4 + 2] = src[i * 3 + 2];
      rgba[i * 4 + 3] = 255;
    }
    rec->CommitFrame(rgba.data(), w, h, w * 4, false, rec->clock().Seconds());
    e.Frame(1.0 / 30);
  }
  std::string path;
  bool done = false;
  rec->Finish([&](const RecordResult& r) {
    path = r.path;
    done = true;
  });
  PumpUntil(e, [&] { return done; });
  return path;
}

}  // namespace

TEST(FaceTrackingTest, TrackedFaceObjectsAppearAndDisappearWithTheFace) {
  TempDir dir;
  Engine e;
  std::string clip = FaceClip(e, dir.path());
  ASSERT_FALSE(clip.empty());
  EXPECT_FALSE(FaceTracker::IsAvailable(e));
  auto& cams = e.Service<CameraService>();
  FileCameraConfig c;
  c.path = clip;
  c.frontFacing = true;
  auto cam = cams.AddFileCamera(c);
  EXPECT_TRUE(FaceTracker::IsAvailable(e));
  bool started = false;
  cam->Start([&](bool ok, const TexturePtr&) { started = ok; });
  ASSERT_TRUE(PumpUntil(e, [&] { return started; }));

  auto tracker = std::make_shared<FaceTracker>(e, cam);
  auto* root = e.CreateObject("AR Session");
  auto* mgr = root->AddComponent<ARFaceManager>();
  mgr->SetEnabled(false);
  mgr->tracker = tracker;
  mgr->SetEnabled(true);
  int added = 0, removed = 0;
  mgr->facesAdded.Add([&](ARFace&) { ++added; });
  mgr->facesRemoved.Add([&](ARFace&) { ++removed; });
  // Frames wait for a running detection, so the clip's face and blank halves are seen on the
  // engine clock however slow the detector is here.
  auto until = [&](const std::function<bool()>& done) {
    return PumpUntil(e, [&] {
      while (tracker->busy()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        e.Frame(0);  // no time passes; the result arrives through the frame's queue
      }
      return done();
    }, 60, 1.0 / 30);
  };

  ASSERT_TRUE(until([&] { return added > 0; }));
  ASSERT_EQ(mgr->trackables().size(), 1u);
  auto* face = mgr->trackables()[0].get();
  ASSERT_TRUE(face);
  EXPECT_EQ(face->gameObject().name(), "ARFace " + std::to_string(face->faceId));
  EXPECT_EQ(face->transform().parent(), &root->transform());
  // The painted face is left of centre and above it in the upright picture (texture rows up).
  Vec3 p = face->transform().localPosition();
  EXPECT_GT(p.z, 0.1f);
  EXPECT_LT(p.x, 0.0f);
  EXPECT_GT(p.y, 0.0f);
  ASSERT_EQ(tracker->faces().size(), 1u);
  EXPECT_GT(tracker->faces()[0].viewportCenter.y, 0.5f);

  // The clip goes blank: the face is lost and its object destroyed.
  ASSERT_TRUE(until([&] { return removed > 0; }));
  e.Frame(1.0 / 30);
  EXPECT_TRUE(mgr->trackables().empty());
  EXPECT_EQ(root->transform().childCount(), 0u);
  // And comes back with a new id when the clip loops.
  ASSERT_TRUE(until([&] { return added > 1; }));
  EXPECT_GT(mgr->trackables()[0]->faceId, 1);
}
