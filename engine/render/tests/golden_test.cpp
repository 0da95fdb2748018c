// Golden images of small fixtures; see golden_util.h for how goldens are written and compared.
#include <gtest/gtest.h>

#include "engine/render/canvas_2d.h"
#include "golden_util.h"
#include "test_fixtures.h"

namespace zv {
namespace {

using testing::CompareGolden;
using testing::QuadCorners;

// A macro rather than a function, so a failure is reported at the line of the test that used it.
// The do/while makes it a single statement, and EXPECT lets the checks after it still run.
#define EXPECT_GOLDEN(frame, name)                     \
  do {                                                 \
    auto r_ = CompareGolden(frame, name);              \
    EXPECT_TRUE(r_.ok) << r_.message;                  \
  } while (0)

TEST(RenderGolden, OpaqueAndTranslucentSpritesUnderRotationAndScale) {
  RasterTarget frame(64, 64);
  Canvas2D c(frame);
  c.Clear(Color::FromBytes(20, 30, 60));
  auto quads = testing::Quadrants(16);
  auto disc = testing::SoftDisc(32, {255, 140, 0, 255});
  Vertex2D v[4];
  Paint p;
  // The paint takes a raw pointer, so the local that owns the texture has to outlive the draws
  // that use it.
  p.texture = quads.get();
  QuadCorners(v, 24, 26, 16 * 2.0f, 16 * 1.5f, 30);  // scaled 2 x 1.5, rotated 30 degrees
  c.DrawQuad(v, p);
  p.texture = disc.get();
  p.color = Color::White().WithAlpha(0.5f);
  QuadCorners(v, 40, 36, 32 * 0.9f, 32 * 0.9f, -45);
  c.DrawQuad(v, p);
  EXPECT_GOLDEN(frame, "sprites_rotated");
}

TEST(RenderGolden, TranslucentSpriteOverTransparentKeepsItsAlpha) {
  RasterTarget frame(64, 64);
  Canvas2D c(frame);
  auto quads = testing::Quadrants(16);
  Vertex2D v[4];
  Paint p;
  p.texture = quads.get();
  p.color = Color::White().WithAlpha(0.5f);
  // No Clear comes before this draw: the test relies on a new target starting out transparent.
  QuadCorners(v, 32, 32, 40, 40, 20);
  c.DrawQuad(v, p);
  EXPECT_GOLDEN(frame, "sprite_translucent_on_transparent");
  // Half of 255 is 127.5, hence 128 give or take 1. These direct checks are tighter than the
  // golden's default tolerance of 3, and they still hold the renderer to account when goldens are
  // being rewritten.
  EXPECT_NEAR(frame.GetPixel32(32, 32).a, 128, 1);
  EXPECT_EQ(frame.GetPixel32(1, 1).a, 0);
}

TEST(RenderGolden, MaskAndReverseMaskShaders) {
  RasterTarget frame(64, 32);
  Canvas2D c(frame);
  c.Clear(Color::FromBytes(250, 250, 250));
  auto quads = testing::Quadrants(16);
  auto disc = testing::SoftDisc(32, {255, 255, 255, 255});
  Paint p;
  p.texture = quads.get();
  p.shading.kind = ShaderKind::Mask;
  p.shading.mask = disc;
  c.DrawImage({0, 0, 32, 32}, {0, 0, 1, 1}, p);
  // Only the kind changes, so texture and mask carry over and the two halves differ by shader
  // alone.
  p.shading.kind = ShaderKind::ReverseMask;
  c.DrawImage({32, 0, 32, 32}, {0, 0, 1, 1}, p);
  EXPECT_GOLDEN(frame, "mask_shaders");
}

TEST(RenderGolden, FillGrayscaleAndGradientShaders) {
  RasterTarget frame(64, 48);
  Canvas2D c(frame);
  c.Clear(Color::Black());
  auto quads = testing::Quadrants(16);
  auto disc = testing::SoftDisc(16, {40, 120, 255, 255});
  Paint p;
  p.texture = disc.get();
  p.shading.kind = ShaderKind::Fill;
  p.shading.fillColor = Color::FromBytes(255, 60, 160);
  // Both ends are included, so the untouched and the full effect are drawn along with two blends.
  // The same steps drive fill and grayscale, in columns at x = 0, 16, 32 and 48.
  const float phases[4] = {0, 0.33f, 0.66f, 1};
  for (int i = 0; i < 4; ++i) {
    p.shading.fillPhase = phases[i];
    c.DrawImage({i * 16.0f, 32, 16, 16}, {0, 0, 1, 1}, p);
  }
  p = {};
  p.texture = quads.get();
  p.shading.kind = ShaderKind::Grayscale;
  for (int i = 0; i < 4; ++i) {
    p.shading.grayscale = phases[i];
    c.DrawImage({i * 16.0f, 16, 16, 16}, {0, 0, 1, 1}, p);
  }
  // The reset also drops the quads texture, so the gradient is drawn with no texture set.
  p = {};
  p.shading.kind = ShaderKind::Gradient;
  p.shading.gradient[0] = Color::FromBytes(255, 0, 0);    // top
  p.shading.gradient[1] = Color::FromBytes(0, 0, 255);    // bottom
  p.shading.gradient[2] = Color::FromBytes(255, 255, 0);  // right
  p.shading.gradient[3] = Color::FromBytes(0, 255, 0);    // left
  c.DrawImage({0, 0, 64, 16}, {0, 0, 1, 1}, p);
  EXPECT_GOLDEN(frame, "fill_grayscale_gradient");
}

TEST(RenderGolden, TextAtTwoSizes) {
  RasterTarget frame(128, 64);
  Canvas2D c(frame);
  c.Clear(Color::FromBytes(30, 30, 40));
  TextStyle small;
  small.size = 12;
  c.DrawText("Hello <color=#ffcc00>world</color>", {2, 40, 124, 22}, small);
  TextStyle big;
  big.size = 26;
  big.align = TextAlign::Center;
  // This box spans y 2 to 38 and the small text's box 40 to 62, so the two do not overlap.
  c.DrawText("<b>Big</b> Aa", {0, 2, 128, 36}, big);
  EXPECT_GOLDEN(frame, "text_two_sizes");
}

TEST(RenderGolden, CaptureRectangleOfFrame) {
  RasterTarget frame(64, 64);
  Canvas2D c(frame);
  c.Clear(Color::FromBytes(10, 80, 40));
  auto quads = testing::Quadrants(16);
  Paint p;
  p.texture = quads.get();
  c.DrawImage({8, 8, 48, 48}, {0, 0, 1, 1}, p);
  // Width and height differ, and so do the offsets, so swapped axes would show up.
  const IRect area{16, 8, 32, 24};
  TexturePtr shot = frame.Capture(area);
  // ASSERT, because the lines below dereference the result.
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width(), 32);
  ASSERT_EQ(shot->height(), 24);
  // Pixel (31, 23) of the capture must equal (47, 31) of the frame. ASSERT stops at the first
  // mismatch rather than printing up to 768 of them.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(shot->GetPixel32(x, y), frame.GetPixel32(16 + x, 8 + y)) << x << "," << y;
  // Drawn at its own size, 32 x 24, so the golden shows the captured pixels without scaling.
  RasterTarget view(32, 24);
  Canvas2D(view).DrawImage({0, 0, 32, 24}, {0, 0, 1, 1}, Paint{shot.get()});
  EXPECT_GOLDEN(view, "capture_rect");
}

}  // namespace
}  // namespace zv
