/*
 * Exercises the rectangle setters and the screen capture helpers on a real canvas drawn by a small
 * engine. The fixture lays out one red image at a known place and runs a frame, so the captures
 * have pixels to read. A test that changes the layout must run another frame before it captures.
 */
#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/render/render_system.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/ui_service.h"
#include "runtime/util/ui_helpers.h"

namespace H = Activities::Core::Helpers;
using namespace zv;

namespace {
// rt and image point into objects owned by the engine, so they are valid only from SetUp until the
// engine is reset in TearDown.
class UiHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::SetStderr(false);
    Log::AddSink(log);
    EngineConfig cfg;
    cfg.screenWidth = 180;
    cfg.screenHeight = 320;
    engine = std::make_unique<Engine>(cfg);
    engine->Service<RenderService>();
    ui::UiService::Of(*engine);
    Object* c = engine->CreateObject("Canvas");
    c->AddComponent<ui::RectTransform>();
    c->AddComponent<ui::Canvas>();
    Object* o = engine->CreateObject("Area", &c->transform());
    rt = o->AddComponent<ui::RectTransform>();
    // With anchors and pivot at the lower-left corner, the position is that corner's distance from
    // the canvas corner. The area spans x 20 to 110 and y 40 to 200, well inside the 180 by 320
    // screen.
    rt->anchorMin = rt->anchorMax = {0, 0};
    rt->pivot = {0, 0};
    rt->anchoredPosition = {20, 40};
    rt->sizeDelta = {90, 160};  // 9:16
    image = o->AddComponent<ui::Image>();
    image->SetColor(Color{1, 0, 0, 1});
    engine->Frame(1.0 / 60);
  }
  void TearDown() override {
    engine.reset();
    Log::RemoveSink(log);
    Log::SetStderr(true);
  }
  std::shared_ptr<CaptureSink> log = std::make_shared<CaptureSink>();
  std::unique_ptr<Engine> engine;
  ui::RectTransform* rt = nullptr;
  ui::Image* image = nullptr;
};
}  // namespace

TEST_F(UiHelpersTest, RectSettersAndImageAlpha) {
  H::SetRectWidth(*rt, 50);
  H::SetRectHeight(*rt, 70);
  EXPECT_EQ(rt->sizeDelta, (Vec2{50, 70}));
  H::SetRectBottom(*rt, 5);
  EXPECT_FLOAT_EQ(rt->offsetMin().y, 5);
  H::SetRectTop(*rt, 12);
  // The upper offset is negative because the edge lies 12 units inside the parent's top.
  EXPECT_FLOAT_EQ(rt->offsetMax().y, -12);
  H::SetColorAlphaOnImage(*rt, 0.25f);
  EXPECT_FLOAT_EQ(image->color.a, 0.25f);
  EXPECT_FLOAT_EQ(image->color.r, 1);
}

TEST_F(UiHelpersTest, CaptureAreaReadsTheScreenRectangle) {
  auto tex = H::CaptureAreaAsTexture(*rt, 0.5625f, TextureFormat::RGB24);
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->height(), 158);                      // height - 2
  // 158 * 0.5625 is 88.875, and the cast cuts it to 88.
  EXPECT_EQ(tex->width(), static_cast<int>(158 * 0.5625f));
  EXPECT_TRUE(tex->mipmaps());
  Color32 mid = tex->GetPixel32(tex->width() / 2, tex->height() / 2);
  EXPECT_EQ(mid.r, 255);
  EXPECT_EQ(mid.g, 0);
  EXPECT_FALSE(log->Contains("aspect ratio is different"));
  // A square has the ratio 1, not 0.5625, so the next capture must log the mismatch. The frame in
  // between draws the new size.
  rt->SetSizeDelta({100, 100});
  engine->Frame(1.0 / 60);
  H::CaptureAreaAsTexture(*rt, 0.5625f, TextureFormat::RGB24);
  EXPECT_TRUE(log->Contains("Capture area aspect ratio is different from 0.5625f which is the expected"));
  auto sq = H::CaptureSquareTexture(*rt, nullptr, TextureFormat::RGBA32);
  ASSERT_TRUE(sq);
  EXPECT_EQ(sq->width(), 100);
  EXPECT_EQ(sq->height(), 100);
}
