/*
 * Runs the face detector on drawn pictures whose face position is known in advance and compares
 * the returned rectangles with it. A picture starts as a plain RGB background with the top row
 * first, gets a face painted on, and goes in as raw bytes with a row stride or as a texture whose
 * rows run the other way. Unusable input must give an empty list. The tests share one detector,
 * except the model lookup test, which builds its own two on a temporary folder.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/media/face_detector.h"
#include "engine/media/tests/face_painter.h"
#include "engine/media/tests/media_test_util.h"
#include "engine/render/texture.h"

using namespace zv;
using namespace zv::media;
using namespace zv::media::testing;

namespace {
// Built on first use and kept for the rest of the run, so the shared detector is constructed once.
const FaceDetector& Detector() {
  static FaceDetector d;
  return d;
}
// Half-open on the right and lower edges: a rectangle with x 10 and width 5 holds 10 up to but not
// including 15.
bool Contains(const FaceRect& r, float x, float y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }
}  // namespace

TEST(FaceDetectorTest, FindsOnePaintedFaceAtAnySizeAndNoneInABlankPicture) {
  struct Case {
    int w, h;
    float cx, cy, rx;  // face centre and half-width in pixels; rx 0: no face
  };
  const Case cases[] = {
      {200, 240, 100, 125, 60},   // small picture: scaled up for detection
      {640, 480, 420, 230, 110},  // off centre
      {1080, 1920, 540, 900, 260},  // a portrait camera frame: scaled down
      {320, 240, 0, 0, 0},
      {1080, 1920, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto rgb = Background(c.w, c.h);
    if (c.rx > 0) PaintFace(rgb, c.w, c.h, c.cx, c.cy, c.rx);
    auto faces = Detector().Detect(rgb.data(), c.w, c.h, 3, c.w * 3);
    if (c.rx == 0) {
      EXPECT_TRUE(faces.empty()) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_EQ(faces.size(), 1u) << c.w << "x" << c.h;
    EXPECT_GT(faces[0].score, 0);
    EXPECT_TRUE(Contains(faces[0], c.cx, c.cy)) << c.w << "x" << c.h;
    // The tolerance is one half-width, so a face painted with rx 60 may come back between 60 and
    // 180 pixels wide.
    EXPECT_NEAR(faces[0].width, 2 * c.rx, c.rx) << c.w << "x" << c.h;
  }
}

TEST(FaceDetectorTest, TextureRowsAreFlippedForTheDetectorAndBack) {
  const int w = 320, h = 400;
  auto rgb = Background(w, h);
  PaintFace(rgb, w, h, 160, 140, 70);  // upper half of the picture
  // As a texture the top row is the last one.
  std::vector<Color32> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* s = &rgb[(size_t(y) * w + x) * 3];
      // Picture row 140 lands in texture row 400 - 1 - 140 = 259, which is where the rectangle is
      // expected below.
      px[size_t(h - 1 - y) * w + x] = Color32{s[0], s[1], s[2], 255};
    }
  auto tex = Texture::FromPixels(w, h, px);
  ASSERT_TRUE(tex);
  auto faces = Detector().Detect(*tex);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_TRUE(Contains(faces[0], 160, float(h - 1 - 140))) << "rectangle in texture rows";
  // RGBA input with padding at the row ends.
  std::vector<uint8_t> rgba(size_t(w + 8) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) rgba[(size_t(y) * (w + 8) + x) * 4 + k] = rgb[(size_t(y) * w + x) * 3 + k];
  // The stride is 328 * 4 = 1312 bytes for 1280 bytes of pixels. A detector that ignored it would
  // see every row shifted against the one before.
  EXPECT_EQ(Detector().Detect(rgba.data(), w, h, 4, (w + 8) * 4).size(), 1u);
}

TEST(FaceDetectorTest, BadInputGivesNoFaces) {
  std::vector<uint8_t> px(64 * 64 * 3, 128);
  EXPECT_TRUE(Detector().Detect(nullptr, 64, 64, 3, 192).empty());
  EXPECT_TRUE(Detector().Detect(px.data(), 64, 64, 2, 192).empty());
  EXPECT_TRUE(Detector().Detect(px.data(), 64, 64, 3, 100).empty());  // stride shorter than a row
  EXPECT_TRUE(Detector().Detect(px.data(), 0, 64, 3, 0).empty());
  EXPECT_TRUE(Detector().Detect(px.data(), 100000, 1, 3, 300000).empty());
}

TEST(FaceDetectorTest, ModelLookupIsLoggedAndOptional) {
  auto sink = std::make_shared<CaptureSink>();
  // The sink has to be in place before the first detector is built, because the lookup and its log
  // line happen in the constructor.
  Log::AddSink(sink);
  TempDir dir;
  FaceDetector missing(dir.path());
  EXPECT_FALSE(missing.modelFound());
  EXPECT_TRUE(sink->Contains("sp_human_face_17_for_mobile.dat not found"));
  // The content is not a usable model on purpose: modelFound() must turn true from the file being
  // there under the expected name.
  files::WriteAtomic(dir / kFaceModelName, std::string("not a model"));
  FaceDetector present(dir.path());
  EXPECT_TRUE(present.modelFound());
  Log::RemoveSink(sink);
  // Either way the detector works.
  auto rgb = Background(200, 240);
  PaintFace(rgb, 200, 240, 100, 125, 60);
  EXPECT_EQ(missing.Detect(rgb.data(), 200, 240, 3, 600).size(), 1u);
}
